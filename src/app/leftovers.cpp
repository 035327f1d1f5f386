#include "app/leftovers.h"

#include "app/localmediascanner.h"
#include "exportcodec/exportcodec.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"
#include "ulvolib/stagedfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <dirent.h>

namespace ulvo::app {

namespace {

bool isThumbnailName(std::string_view fileName)
{
    const auto wide = Utf8ToWideStrict(fileName);
    return wide && CLocalMediaScanner::IsThumbnailFileName(CString(*wide));
}

// A folder open for the removals, with the names in it that match. The
// folder stays open through the removals, so each name is looked at and
// removed in the same folder, whatever is renamed meanwhile.
struct Listing {
    std::unique_ptr<DIR, int (*)(DIR*)> dir{nullptr, ::closedir};
    std::string path;
    std::vector<std::string> names;

    int fd() const { return ::dirfd(dir.get()); }
};

std::optional<Listing> listMatching(const CString& folder, const std::function<bool(std::string_view)>& ours)
{
    const auto narrow = NarrowPath(WithSeparator(folder));
    if (folder.IsEmpty() || !narrow)
        return std::nullopt;
    Listing listing;
    listing.path = *narrow;
    const int fd = ::open(narrow->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Before the first run's window made it, the folder is missing.
        if (errno != ENOENT)
            ULVO_TRACE("Leftovers: %s cannot be read: %s", narrow->c_str(), std::strerror(errno));
        return std::nullopt;
    }
    listing.dir.reset(::fdopendir(fd));
    if (!listing.dir) {
        ULVO_TRACE("Leftovers: %s cannot be listed: %s", narrow->c_str(), std::strerror(errno));
        ::close(fd);
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(listing.dir.get()))
        if (ours(entry->d_name))
            listing.names.emplace_back(entry->d_name);
    return listing;
}

// Staged exports go only when no program holds them: one may still be
// writing it, started without the single-instance lock or on another
// machine sharing the home folder.
void removeStagedExports(const CString& folder)
{
    const auto listing = listMatching(folder, IsStagedExportFileName);
    if (!listing)
        return;
    for (const std::string& name : listing->names) {
        const StagedFileRemoval removal = RemoveUnheldStagedFile(listing->fd(), name);
        const char* const where = listing->path.c_str();
        if (removal.outcome == StagedFileRemoval::kRemoved)
            ULVO_TRACE("Leftovers: removed %s%s", where, name.c_str());
        else if (removal.outcome == StagedFileRemoval::kHeld)
            ULVO_TRACE("Leftovers: %s%s stays: a running program holds it", where, name.c_str());
        else if (removal.error != 0)
            ULVO_TRACE("Leftovers: %s%s stays: %s", where, name.c_str(), std::strerror(removal.error));
    }
}

// Thumbnails go only from a folder of this user's, and only this user's:
// the data drive's folder may be shared by users whose programs run.
void removeThumbnails(const CString& folder)
{
    const auto listing = listMatching(folder, isThumbnailName);
    if (!listing)
        return;
    const uid_t user = ::geteuid();
    struct stat facts {};
    if (::fstat(listing->fd(), &facts) != 0 || facts.st_uid != user) {
        ULVO_TRACE("Leftovers: %s is not this user's: its thumbnails stay", listing->path.c_str());
        return;
    }
    for (const std::string& name : listing->names) {
        if (::fstatat(listing->fd(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode) ||
            facts.st_uid != user)
            continue;
        if (::unlinkat(listing->fd(), name.c_str(), 0) == 0)
            ULVO_TRACE("Leftovers: removed %s%s", listing->path.c_str(), name.c_str());
        else
            ULVO_TRACE("Leftovers: %s%s stays: %s", listing->path.c_str(), name.c_str(), std::strerror(errno));
    }
}

} // namespace

bool IsStagedExportFileName(std::string_view fileName)
{
    const auto destination = StagedFileDestinationName(fileName);
    if (!destination)
        return false;
    // A copy staged beside a staged export ("..NAME.XXXXXX.part.YYYYYY.part"),
    // left by a run killed while it rewrote the export through a copy.
    if (IsStagedExportFileName(*destination))
        return true;
    const auto wide = Utf8ToWideStrict(*destination);
    return wide && GetExportKind(CString(*wide)) != ExportKind::kNone;
}

void RemoveLeftoversOfKilledRuns(const CString& exportFolder, const CString& thumbnailFolder)
{
    removeStagedExports(exportFolder);
    removeThumbnails(thumbnailFolder);
}

} // namespace ulvo::app
