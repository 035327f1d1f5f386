/*
 * Changes an existing file by working on a staged copy in the same folder, which replaces the file
 * only when the change succeeds. rewriteFileThroughCopy resolves and checks the path, then fills
 * the copy with copyBytes. It then runs the caller's change, gives the copy the file's permission
 * bits, and lets StagedFile::commit put it in place.
 */
#include "ulvolib/exifparser/filerewrite.h"

#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"
#include "ulvolib/stagedfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// False when either open fails, a write comes up short, or the read ends in an error. The close of
// out is checked because buffered writes can fail only there.
bool copyBytes(const char* from, const char* to)
{
    ulvo::File in(std::fopen(from, "rb"));
    ulvo::File out(std::fopen(to, "wb"));
    if (!in || !out)
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
        if (got > 0 && std::fwrite(buffer, 1, got, out.get()) != got)
            return false;
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < sizeof buffer)
            break;
    }
    if (std::ferror(in.get()))
        return false;
    return std::fclose(out.release()) == 0;
}

} // namespace

bool rewriteFileThroughCopy(const char* function, const char* path,
                            const std::function<bool(const std::string& copyPath)>& change)
{
    if (path == nullptr)
        return false;
    char resolved[PATH_MAX];
    struct stat status {};
    // realpath follows symbolic links, so the copy is staged beside the target rather than beside
    // the link.
    if (::realpath(path, resolved) == nullptr || ::stat(resolved, &status) != 0 || !S_ISREG(status.st_mode)) {
        ULVO_TRACE("%s : '%s' is no file\n", function, path);
        return false;
    }
    // The rename would replace a file that the user may not change.
    if (::faccessat(AT_FDCWD, resolved, W_OK, AT_EACCESS) != 0) {
        ULVO_TRACE("%s : '%s' is not writable: %s\n", function, path, std::strerror(errno));
        return false;
    }
    StagedFile copy(resolved);
    if (!copy.ok() || !copyBytes(resolved, copy.path().c_str())) {
        ULVO_TRACE("%s : '%s' cannot be copied for the change\n", function, path);
        return false;
    }
    if (!change(copy.path()))
        return false;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (::chmod(copy.path().c_str(), status.st_mode & 07777) != 0) {
        ULVO_TRACE("%s : cannot give the new '%s' its permissions: %s\n", function, path, std::strerror(errno));
        return false;
    }
    return copy.commit();
}
