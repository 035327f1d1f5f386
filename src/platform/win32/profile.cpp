/*
 * Reads a profile value in three steps: readProfile loads and decodes the whole file, findValue
 * scans it line by line for the first matching section and key, and copyOut writes the value or
 * the default into the caller's buffer. Any failure to read or find falls back to the default
 * text.
 */
#include "platform/win32/profile.h"

#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Files larger than this are not profiles.
constexpr std::streamoff kMaxProfileBytes = 4 << 20;

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring_view trim(std::wstring_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

wchar_t foldAscii(wchar_t c)
{
    // Only A to Z fold, so non-ASCII letters in names must match exactly.
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool equalNoCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return foldAscii(x) == foldAscii(y); });
}

// The file as wide text; bytes that are not UTF-8 become U+FFFD so that a
// stray byte in a comment does not hide the whole file.
std::optional<std::wstring> readProfile(LPCWSTR fileName)
{
    // A name that does not convert to UTF-8 is treated as a missing file.
    const auto path = ulvo::WideToUtf8Strict(fileName);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg gives -1 when seeking fails; this and an oversized file both lead to the default.
    if (length < 0 || length > kMaxProfileBytes) {
        ULVO_TRACE("GetPrivateProfileString : %s is not a readable profile", path->c_str());
        return std::nullopt;
    }
    in.seekg(0);
    std::string bytes(static_cast<size_t>(length), '\0');
    if (!in.read(bytes.data(), length))
        return std::nullopt;
    std::string_view view(bytes);
    if (view.starts_with("\xEF\xBB\xBF"))
        view.remove_prefix(3);
    if (auto wide = ulvo::Utf8ToWideStrict(view))
        return wide;
    std::wstring lenient;
    lenient.reserve(view.size());
    // In this fallback every byte of 0x80 or above becomes its own U+FFFD, so only ASCII text
    // keeps its meaning.
    for (const char c : view)
        lenient.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD');
    return lenient;
}

std::optional<std::wstring> findValue(std::wstring_view text, std::wstring_view section, std::wstring_view key)
{
    bool inSection = false;
    bool sectionSeen = false;
    while (!text.empty()) {
        const size_t end = text.find(L'\n');
        std::wstring_view line = trim(text.substr(0, end));
        // A last line without a newline is taken whole and empties the text.
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == L';')
            continue;
        if (line.front() == L'[') {
            if (sectionSeen)
                return std::nullopt; // only the first section of that name counts
            const size_t close = line.find(L']');
            // The name between '[' and the first ']' is trimmed and compared, so '[ Main ] x'
            // matches section main; a header with no ']' counts as a section that does not match.
            inSection = close != std::wstring_view::npos && equalNoCase(trim(line.substr(1, close - 1)), section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection)
            continue;
        // Splitting at the first '=' lets values contain '=': 'url = a=b' gives key url and value
        // 'a=b'.
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos)
            continue;
        if (equalNoCase(trim(line.substr(0, equals)), key))
            return std::wstring(trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

DWORD copyOut(std::wstring_view value, wchar_t* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // size - 1 leaves room for the NUL: an 11-character value in a 5-slot buffer copies 4
    // characters and returns 4.
    const size_t count = std::min<size_t>(value.size(), size - 1);
    std::copy_n(value.begin(), count, buffer);
    buffer[count] = L'\0';
    return static_cast<DWORD>(count);
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               wchar_t* buffer, DWORD size, LPCWSTR fileName)
{
    // Without section or key nothing is looked up, and the default is ignored too.
    if (!section || !key)
        return copyOut({}, buffer, size);
    if (fileName) {
        if (const auto text = readProfile(fileName)) {
            if (const auto value = findValue(*text, section, key))
                return copyOut(*value, buffer, size);
        }
    }
    std::wstring_view fallback = defaultValue ? defaultValue : L"";
    // Only spaces are stripped, not tabs: the default 'abc  ' copies 'abc' and returns 3.
    while (!fallback.empty() && fallback.back() == L' ')
        fallback.remove_suffix(1);
    return copyOut(fallback, buffer, size);
}
