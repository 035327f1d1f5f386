#pragma once
// What a run that was killed (a crash, SIGKILL, power loss) left behind:
// its exports' staged files and its thumbnails. A normal end removes both;
// the next start removes what a killed run could not.

#include "platform/mfc/cstring.h"

#include <string_view>

namespace ulvo::app {

// A name an export's staged file has: StagedFile's name for an output the
// export job writes (a video or a photo), or for a copy staged beside such
// a file.
[[nodiscard]] bool IsStagedExportFileName(std::string_view fileName);

// Removes from exportFolder the regular files named as staged exports that
// no program holds, and from thumbnailFolder, when it is this user's, this
// user's files named as thumbnails; nothing else, no link's target, no
// folder. Failures are traced and skipped. Only for the instance holding
// the single-instance lock: of the instances that can tell, it is the one
// that cleans. An instance without the lock may still run beside it, and
// the staged files it writes are held; its thumbnails are not.
void RemoveLeftoversOfKilledRuns(const CString& exportFolder, const CString& thumbnailFolder);

} // namespace ulvo::app
