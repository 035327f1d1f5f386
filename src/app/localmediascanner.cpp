/*
 * Walks a folder tree with POSIX calls and turns each photo, and each video whose name holds "AA",
 * into a file record filed under its creation date. ScanMediaFolder first collects the
 * device-and-inode identities of the thumbnail folder and of the skipped folders. ScanFolder then
 * recurses, reading each folder's names whole before it looks at any entry. For each file, the
 * extension decides photo or video, records::ReadFileFacts and FillScannedFileInfo fill the
 * record, MakeThumbnail writes a GUID-named bitmap, and a video gets its duration through
 * libavformat. IsThumbnailFileName recognises the names MakeThumbnail gives, and the stop flag is
 * read between entries.
 */
#include "app/localmediascanner.h"

#include "app/thumbnail.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Identifies a folder by device and inode, so the skip test matches the same folder under any
// spelling of its path, with or without a trailing slash. An empty, unconvertible, missing or
// non-folder path gives nullopt, and such a folder is never skipped.
std::optional<FolderId> folderId(const CString& folder)
{
    const auto narrow = NarrowPath(folder);
    struct stat facts{};
    if (!narrow || folder.IsEmpty() || ::stat(narrow->c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode))
        return std::nullopt;
    return FolderId{facts.st_dev, facts.st_ino};
}

// The entry names of a folder, in the order the file system gives them.
// The folder is closed again before any of them is looked at, so a deep
// tree does not hold one open folder per level.
std::optional<std::vector<std::string>> readFolder(const std::string& folder)
{
    // closedir runs when dir leaves scope, which is once the names are returned and before the
    // caller stats any of them.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null at the end of the folder or on an error; either way the names read so
    // far are returned.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Dropping "." and ".." keeps the walk from entering the folder itself or its parent.
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

enum class EntryKind { Folder, File, Other };

// Links to files count as files; links to folders are never entered.
EntryKind entryKind(const std::string& path, struct stat* facts)
{
    // lstat looks at the entry itself, so a link is seen as a link and not as its target; a
    // missing or unreadable entry counts as Other.
    if (::lstat(path.c_str(), facts) != 0)
        return EntryKind::Other;
    if (S_ISDIR(facts->st_mode))
        return EntryKind::Folder;
    // stat follows the link only to see whether it ends at a regular file, and facts then hold the
    // target's values. A dangling link or a link to a folder is Other, so the walk cannot loop
    // through links.
    if (S_ISLNK(facts->st_mode))
        return ::stat(path.c_str(), facts) == 0 && S_ISREG(facts->st_mode) ? EntryKind::File : EntryKind::Other;
    return S_ISREG(facts->st_mode) ? EntryKind::File : EntryKind::Other;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": a new name for every thumbnail.
CString newGuidText()
{
    uuid_t id;
    uuid_generate(id);
    // The 36 characters of the canonical text, plus the terminating null.
    char text[37] = {};
    uuid_unparse_upper(id, text);
    return CString(L"{") + CString(text) + L"}";
}

constexpr std::wstring_view kThumbnailExtension = L".bmp";

// A record without a date text is dropped rather than filed under an empty key.
void addToDateGroup(FileDateGroups* groups, _tagFileExploreItemInfo&& item)
{
    if (item.strFileDate.IsEmpty())
        return;
    (*groups)[item.strFileDate].push_back(std::move(item));
}

} // namespace

// The folder is kept with its trailing separator, so MakeThumbnail can append a file name
// directly.
CLocalMediaScanner::CLocalMediaScanner(CString thumbnailFolder)
    : m_strThumbnailFolder(WithSeparator(std::move(thumbnailFolder)))
{
}

// The extension runs from the last dot of the final path component; it is lowered, given a
// trailing ';' and looked up as a substring of filter. For "/a/Clip.MP4" this gives ".mp4;", which
// kMovieFilter holds. A dot only in a folder name, a name without a dot, a name ending in a dot or
// a null filter all give false.
bool CLocalMediaScanner::HasExtension(const CString& path, const wchar_t* filter)
{
    const std::wstring& text = path.str();
    const size_t slash = text.rfind(L'/');
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = text.rfind(L'.');
    if (dot == std::wstring::npos || dot < nameStart || dot + 1 == text.size())
        return false;
    CString extension(text.substr(dot));
    extension.MakeLower();
    // The ';' makes the whole extension match one entry: ".mp" alone would otherwise be found
    // inside "*.mp4;".
    extension += L';';
    return filter && std::wstring_view(filter).find(extension.str()) != std::wstring_view::npos;
}

// A file whose extension is in both filters, such as ".flv", counts as an image and also as a
// movie.
bool CLocalMediaScanner::IsImageFile(const CString& path) { return HasExtension(path, kImageFilter); }
bool CLocalMediaScanner::IsMovieFile(const CString& path) { return HasExtension(path, kMovieFilter); }
bool CLocalMediaScanner::IsMediaFile(const CString& path) { return IsImageFile(path) || IsMovieFile(path); }

bool CLocalMediaScanner::GetFileInfo(_tagFileExploreItemInfo& item) { return records::FillFileOpenInfo(item); }

CString CLocalMediaScanner::GetVideoDuration(const CString& folder, const CString& name)
{
    // A path that NarrowPath cannot convert also yields an empty text.
    const auto path = NarrowPath(WithSeparator(folder) + name);
    if (!path)
        return CString();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path->c_str(), nullptr, nullptr) < 0)
        return CString();
    // avformat_close_input needs the pointer's address, hence the lambda; once the open has
    // succeeded, the context is closed on every return.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
        opened, [](AVFormatContext* context) { avformat_close_input(&context); });
    // MP4 carries its duration in its header; other containers may need a
    // look at the streams, which decodes frames: within the thumbnails'
    // pixel budget.
    if (format->duration == AV_NOPTS_VALUE && !FindStreamInfoWithinThumbnailBudget(format.get()))
        return CString();
    if (format->duration == AV_NOPTS_VALUE || format->duration < 0)
        return CString();
    // The duration is in AV_TIME_BASE units (microseconds): 125600000 becomes 125.6 s, which
    // rounds to 126.
    const long long seconds = std::llround(static_cast<double>(format->duration) / AV_TIME_BASE);
    CString text;
    // 126 s prints "00:02:06". Hours are not wrapped, so 360000 s prints "100:00:00".
    text.Format(L"%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Returns the path of the bitmap it wrote, or an empty text when there is no thumbnail folder, no
// shell thumbnail or the save fails.
CString CLocalMediaScanner::MakeThumbnail(const CString& path) const
{
    if (m_strThumbnailFolder.IsEmpty())
        return CString();
    const std::optional<ThumbnailBitmap> bitmap = GetShellThumbnail(path);
    if (!bitmap) {
        ULVO_TRACEW(L"No thumbnail for %s", path.GetString());
        return CString();
    }
    // A fresh GUID on each call means no two files share a thumbnail, and a repeated scan writes
    // new files instead of overwriting old ones.
    const CString thumbnail = m_strThumbnailFolder + newGuidText() + CString(kThumbnailExtension);
    return SaveBitmapToFile(*bitmap, thumbnail) ? thumbnail : CString();
}

// The length is checked first: 38 characters of GUID form plus 4 of extension is 42. Then each
// position is checked: an X needs an upper-case hex digit, and every other character must equal
// kForm's. Lower-case hex digits and ".BMP" fail.
bool CLocalMediaScanner::IsThumbnailFileName(const CString& name)
{
    // The form newGuidText writes.
    static constexpr std::wstring_view kForm = L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    const std::wstring_view text = name.str();
    if (text.size() != kForm.size() + kThumbnailExtension.size() || !text.ends_with(kThumbnailExtension))
        return false;
    for (size_t i = 0; i < kForm.size(); ++i) {
        const wchar_t c = text[i];
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
        if (kForm[i] == L'X' ? !hex : c != kForm[i])
            return false;
    }
    return true;
}

// Shared by every level of one walk: the output map, whether to descend, and the identities of the
// folders not to enter.
struct CLocalMediaScanner::WalkState {
    FileDateGroups* groups;
    bool recursive;
    std::set<FolderId> skipped;
};

void CLocalMediaScanner::ScanMediaFolder(CString folder, FileDateGroups* groups, BOOL recursive)
{
    // An empty folder or a null map does nothing. The map is only added to, never cleared.
    if (folder.IsEmpty() || !groups)
        return;
    // From here on the folder ends with a separator, because ScanFolder builds entry paths by
    // plain concatenation.
    folder = WithSeparator(folder);
    WalkState walk{groups, recursive != FALSE, {}};
    // Thumbnails are ".bmp", which kImageFilter lists; skipping their folder keeps the scan from
    // recording them as photos.
    if (const auto own = folderId(m_strThumbnailFolder))
        walk.skipped.insert(*own);
    // A skipped folder that does not exist yet has no identity and is left out of the set.
    for (const CString& skipped : m_vecSkippedFolders)
        if (const auto id = folderId(skipped))
            walk.skipped.insert(*id);
    // The program's own folders hold no user media, chosen directly or not.
    if (const auto id = folderId(folder); id && walk.skipped.count(*id))
        return;
    ScanFolder(folder, walk);
}

// Depth-first: a subfolder is walked as soon as it is met, so within a date group a deeper
// folder's records can come before later files of its parent.
void CLocalMediaScanner::ScanFolder(const CString& folder, WalkState& walk) const
{
    const auto narrow = NarrowPath(folder);
    const auto names = narrow ? readFolder(*narrow) : std::nullopt;
    if (!names) {
        ULVO_TRACEW(L"ScanMediaFolder: %s cannot be read", folder.GetString());
        return;
    }
    for (const std::string& name : *names) {
        // Read before each entry, so a stop ends this level and every level above it, each
        // returning in turn.
        if (Stopped())
            return;
        // A name that is not valid UTF-8 is skipped rather than turned into a path that would not
        // find the file again.
        const auto wide = ulvo::Utf8ToWideStrict(name);
        if (!wide) {
            ULVO_TRACE("ScanMediaFolder: skipped a name that is not UTF-8 in %s", narrow->c_str());
            continue;
        }
        const std::string entryPath = *narrow + name;
        struct stat facts{};
        switch (entryKind(entryPath, &facts)) {
        case EntryKind::Folder:
            // The identity comes from the entry's lstat facts, so a skipped folder is skipped even
            // when it is reached under another path.
            if (walk.recursive && !walk.skipped.count(FolderId{facts.st_dev, facts.st_ino}))
                ScanFolder(folder + CString(*wide) + L"/", walk);
            break;
        case EntryKind::File: {
            const CString fileName(*wide);
            // Image is decided first, so an extension found in both filters, such as ".flv", makes
            // a photo record.
            const bool image = IsImageFile(fileName);
            // Only videos whose names carry the camera's "AA" mark.
            if (!image && (!IsMovieFile(fileName) || fileName.Find(L"AA") < 0))
                break;
            ULONGLONG size = 0;
            std::time_t created = 0;
            // A file whose size and time cannot be read is left out.
            if (!records::ReadFileFacts(folder + fileName, size, created))
                break;
            _tagFileExploreItemInfo item;
            item.strFolder = folder;
            records::FillScannedFileInfo(item, fileName, size, created);
            // A thumbnail is made for photos and videos alike.
            const CString thumbnail = MakeThumbnail(folder + fileName);
            if (image) {
                // The type is stored as text: "0" for a photo, "1" for a video.
                item.strFileType = L"0";
                // Without a thumbnail of its own the photo shows itself.
                item.strThumbnail = thumbnail.IsEmpty() ? folder + fileName : thumbnail;
            } else {
                item.strFileType = L"1";
                item.strDuration = GetVideoDuration(folder, fileName);
                item.strThumbnail = thumbnail;
            }
            addToDateGroup(walk.groups, std::move(item));
            break;
        }
        case EntryKind::Other:
            break;
        }
    }
}

// Works on one folder only, with no recursion, records or thumbnails. Names are appended in
// directory order after whatever names already holds.
void CLocalMediaScanner::ListMediaFiles(const CString& folder, const CString& leaveOut, std::vector<CString>* names,
                                        BOOL movies) const
{
    if (folder.IsEmpty() || !names)
        return;
    const CString base = WithSeparator(folder);
    const auto narrow = NarrowPath(base);
    const auto entries = narrow ? readFolder(*narrow) : std::nullopt;
    if (!entries)
        return;
    for (const std::string& name : *entries) {
        if (Stopped())
            return;
        const auto wide = ulvo::Utf8ToWideStrict(name);
        struct stat facts{};
        // A link to a regular file counts as a file here, as it does in the scan.
        if (!wide || entryKind(*narrow + name, &facts) != EntryKind::File)
            continue;
        const CString fileName(*wide);
        // The comparison ignores case, so a leaveOut of "CLIP.MP4" also drops "clip.mp4".
        if (fileName.CompareNoCase(leaveOut) == 0)
            continue;
        if (movies ? IsMovieFile(fileName) : IsImageFile(fileName))
            names->push_back(fileName);
    }
}
