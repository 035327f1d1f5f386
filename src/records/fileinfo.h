#pragma once
// The records that carry every file the program shows or exports. They are
// plain values: copies are independent.

#include "platform/mfc/cstring.h"
#include "platform/win32/windef.h"

#include <ctime>

struct _tagFileExploreItemInfo {
    CString strFolder;      // ends with a separator: folder + name is the full path
    CString strFileName;    // with its extension
    CString strFileSize;    // display text, e.g. 1.50MB
    CString strFileDate;    // creation date, year-month-day, local time
    CString strFileExt;     // without the dot, case kept
    CString strThumbnail;
    CString strOutputName;  // export output file name, set when queued
    CString strFinishImage;
    CString strFileType = L"0"; // "MP4 File"/"JPEG File"/"PNG File", or "0"/"1" from the scanner
    CString strDuration;
    int nUnchecked = 1;     // 1: tile not selected
    ULONGLONG llFileSize = 0;
};

struct _tagExportCodecingItemInfo : _tagFileExploreItemInfo {
    int nStatus = 0;        // 0 transcoding, 1 paused, 2 failed, 3 queuing
    int nJobIndex = 0;      // the pool's job index; 0 until submitted
    CString strOutputFolder; // ends with a separator
    // The main window's id of this export, given when it is queued and
    // never reused: its row carries it, whatever index the pool gives.
    int nExportId = 0;
};

namespace records {

// "%.2lfKB", "%.2lfMB" or "%.2lfGB" in binary units.
CString FileSizeText(ULONGLONG bytes);
// "YYYY-MM-DD" of the local calendar date.
CString FileDateText(std::time_t when);

// Byte size and creation time (birth time where the file system keeps it,
// else the last modification). False when the file cannot be read.
[[nodiscard]] bool ReadFileFacts(const CString& path, ULONGLONG& size, std::time_t& created);

// Extension from strFileName after its last dot; unchanged when there is no
// dot or the only dot is the first character.
void SetExtensionFromName(_tagFileExploreItemInfo& item);
// Type text of the file-open road from strFileExt; unchanged for other extensions.
void SetFileOpenTypeText(_tagFileExploreItemInfo& item);

// The file-open road: the caller has set strFolder and strFileName; fills
// size, date, extension, type text and byte size. A file that cannot be read
// (it vanished after it was chosen) still gets its extension and type text,
// a size of 0 and an empty date, and the result is false.
[[nodiscard]] bool FillFileOpenInfo(_tagFileExploreItemInfo& item);

// The folder scanner's road: the caller has set strFolder; fills the name,
// size, date, extension and byte size from what the folder walk found.
void FillScannedFileInfo(_tagFileExploreItemInfo& item, const CString& name, ULONGLONG size, std::time_t created);

} // namespace records
