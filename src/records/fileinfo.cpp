/*
 * Turns raw file facts into the display fields of a file record: size text in binary units, a
 * local calendar date, the extension and the type text. ReadFileFacts gets the size and the birth
 * time, or else the modification time, with statx on the narrowed path. FillFileOpenInfo combines
 * these for a chosen file; FillScannedFileInfo does the same from facts a folder walk already has.
 */
#include "records/fileinfo.h"

#include "platform/mfc/stringutils.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace records {

CString FileSizeText(ULONGLONG bytes)
{
    // The unit is chosen by whole megabytes. 1,572,864 bytes gives "1.50MB", 500,000 bytes is
    // under 1 MB and gives "488.28KB", and 2,147,483,648 bytes is 2048 MB and gives "2.00GB".
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    CString text;
    if (static_cast<ULONGLONG>(megabytes) >= 1024)
        text.Format(L"%.2lfGB", static_cast<double>(bytes) / 1073741824.0);
    else if (static_cast<ULONGLONG>(megabytes) >= 1)
        text.Format(L"%.2lfMB", megabytes);
    else
        text.Format(L"%.2lfKB", static_cast<double>(bytes) / 1024.0);
    return text;
}

CString FileDateText(std::time_t when)
{
    std::tm local{};
    // If the conversion fails, the date text is empty.
    if (!localtime_r(&when, &local))
        return CString();
    CString text;
    // tm_year counts from 1900 and tm_mon from 0.
    text.Format(L"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

bool ReadFileFacts(const CString& path, ULONGLONG& size, std::time_t& created)
{
    const auto narrow = NarrowPath(path);
    if (!narrow)
        return false;
    struct statx facts{};
    // With flags 0, symbolic links are followed. stx_mask reports which of the requested fields
    // came back.
    if (statx(AT_FDCWD, narrow->c_str(), 0, STATX_SIZE | STATX_BTIME | STATX_MTIME, &facts) != 0)
        return false;
    size = facts.stx_size;
    created = (facts.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(facts.stx_btime.tv_sec)
                                             : static_cast<std::time_t>(facts.stx_mtime.tv_sec);
    return true;
}

void SetExtensionFromName(_tagFileExploreItemInfo& item)
{
    const int dot = item.strFileName.ReverseFind(L'.');
    // "photo.JPG" gives "JPG". ".hidden" (dot at 0) and "name" (no dot, -1) leave the extension
    // unchanged.
    if (dot >= 1)
        item.strFileExt = item.strFileName.Mid(dot + 1);
}

void SetFileOpenTypeText(_tagFileExploreItemInfo& item)
{
    CString ext = item.strFileExt;
    // A lowercased copy is compared, so "JPG" matches while strFileExt keeps its case.
    ext.MakeLower();
    if (ext == L"png")
        item.strFileType = L"PNG File";
    else if (ext == L"jpg" || ext == L"jpeg")
        item.strFileType = L"JPEG File";
    else if (ext == L"mp4")
        item.strFileType = L"MP4 File";
}

bool FillFileOpenInfo(_tagFileExploreItemInfo& item)
{
    ULONGLONG size = 0;
    std::time_t created = 0;
    const bool found = ReadFileFacts(item.strFolder + item.strFileName, size, created);
    // An unreadable file gets size 0, which FileSizeText shows as "0.00KB".
    item.llFileSize = found ? size : 0;
    item.strFileSize = FileSizeText(item.llFileSize);
    item.strFileDate = found ? FileDateText(created) : CString();
    SetExtensionFromName(item);
    SetFileOpenTypeText(item);
    return found;
}

void FillScannedFileInfo(_tagFileExploreItemInfo& item, const CString& name, ULONGLONG size, std::time_t created)
{
    item.strFileName = name;
    item.llFileSize = size;
    item.strFileSize = FileSizeText(size);
    item.strFileDate = FileDateText(created);
    SetExtensionFromName(item);
}

} // namespace records
