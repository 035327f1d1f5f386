#pragma once
// Finds the photos and videos of a folder: one file record each, with a
// thumbnail and, for videos, a duration, grouped by creation date. Also
// decides by extension what counts as a photo or a video.

#include "records/fileinfo.h"

#include <atomic>
#include <map>
#include <vector>

// Date text (year-month-day) to the files of that date, oldest date first;
// within a date, files in the order the walk found them.
using FileDateGroups = std::map<CString, std::vector<_tagFileExploreItemInfo>>;

class CLocalMediaScanner {
public:
    // Matched by "<lower-case extension>;" anywhere in the text, so the
    // entries with a space or in upper case never match.
    static constexpr const wchar_t* kImageFilter =
        L"Image Files(*.jpeg,*.PPM,etc)|*.jpg;*.jpeg;*.flv;*.exif;*.tiff ;*.gif;*.bmp;*.png;*.PGM;*.PBM;*.PNM;*.SVG;|";
    static constexpr const wchar_t* kMovieFilter =
        L"Movie Files(*.rmvb,*.mpeg,etc)|*.rm;*.rmvb;*.flv;*.f4v;*.avi;*.3gp;*.mp4;*.wmv;*.mpeg;*.mpga;*.asf;*.mov;"
        L"*.dv;*.mkv;*.mpg;*.trp;*.ts;*.vob;*.xv;*.m4v;*.dpg;|";

    // Without a thumbnail folder no thumbnail files are written.
    CLocalMediaScanner() = default;
    explicit CLocalMediaScanner(CString thumbnailFolder);

    // A scan or a listing ends early, between two files, once *stop is true.
    void SetStopFlag(const std::atomic<bool>* stop) { m_pStop = stop; }
    // Folders the walk never enters (besides the thumbnail folder, always
    // skipped): the program's own.
    void SetSkippedFolders(std::vector<CString> folders) { m_vecSkippedFolders = std::move(folders); }

    // Adds a record per photo and per video whose name holds "AA". Links
    // to folders are not followed; unreadable folders add nothing.
    void ScanMediaFolder(CString folder, FileDateGroups* groups, BOOL recursive);
    // Appends the names of the photos (or, with movies, the videos) of one
    // folder, leaving out the name equal to leaveOut ignoring case.
    void ListMediaFiles(const CString& folder, const CString& leaveOut, std::vector<CString>* names, BOOL movies) const;

    static bool IsImageFile(const CString& path);
    static bool IsMovieFile(const CString& path);
    static bool IsMediaFile(const CString& path);
    static bool HasExtension(const CString& path, const wchar_t* filter);
    // "HH:MM:SS" of the container's duration rounded to whole seconds;
    // empty when the file cannot be read or has no duration.
    static CString GetVideoDuration(const CString& folder, const CString& name);
    // The file-open road of a record (records::FillFileOpenInfo): false when
    // the file could not be read; the record can still be listed.
    static bool GetFileInfo(_tagFileExploreItemInfo& item);
    // A name the scan gives its thumbnails: "{GUID}.bmp", the GUID's
    // 8-4-4-4-12 hexadecimal digits in upper case.
    static bool IsThumbnailFileName(const CString& name);

private:
    struct WalkState;
    void ScanFolder(const CString& folder, WalkState& walk) const;
    bool Stopped() const { return m_pStop && m_pStop->load(std::memory_order_relaxed); }
    CString MakeThumbnail(const CString& path) const;

    CString m_strThumbnailFolder;
    std::vector<CString> m_vecSkippedFolders;
    const std::atomic<bool>* m_pStop = nullptr;
};
