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

void removeMatching(const CString& folder, const std::function<bool(std::string_view)>& ours)
{
    const auto narrow = NarrowPath(folder);
    if (folder.IsEmpty() || !narrow)
        return;
    const int fd = ::open(narrow->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Before the first run's window made it, the folder is missing.
        if (errno != ENOENT)
            ULVO_TRACE("Leftovers: %s cannot be read: %s", narrow->c_str(), std::strerror(errno));
        return;
    }
    // The folder stays open through the removals, so each name is looked
    // at and removed in the same folder, whatever is renamed meanwhile.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ULVO_TRACE("Leftovers: %s cannot be listed: %s", narrow->c_str(), std::strerror(errno));
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get()))
        if (ours(entry->d_name))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        struct stat facts {};
        if (::fstatat(fd, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode))
            continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            ULVO_TRACE("Leftovers: removed %s%s", narrow->c_str(), name.c_str());
        else
            ULVO_TRACE("Leftovers: %s%s stays: %s", narrow->c_str(), name.c_str(), std::strerror(errno));
    }
}

} // namespace

bool IsStagedExportFileName(std::string_view fileName)
{
    const auto destination = StagedFileDestinationName(fileName);
    if (!destination)
        return false;
    const auto wide = Utf8ToWideStrict(*destination);
    return wide && GetExportKind(CString(*wide)) != ExportKind::kNone;
}

void RemoveLeftoversOfKilledRuns(const CString& exportFolder, const CString& thumbnailFolder)
{
    removeMatching(WithSeparator(exportFolder), IsStagedExportFileName);
    removeMatching(WithSeparator(thumbnailFolder), isThumbnailName);
}

} // namespace ulvo::app
