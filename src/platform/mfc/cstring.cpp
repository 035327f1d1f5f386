/*
 * Implements the wide string wrapper over std::wstring. Positions and counts given as int are
 * clamped or checked, so out-of-range values give empty text, -1 or no change. Narrow input is
 * decoded as strict UTF-8, with a per-byte fallback. Formatting goes through ulvo::FormatWideV
 * with a length cap, and ToUtf8 replaces characters that cannot be encoded before converting back.
 */
#include "platform/mfc/cstring.h"

#include "platform/win32/utf.h"
#include "platform/win32/wformat.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <cwctype>

CString::CString(const char* utf8)
{
    if (!utf8)
        return;
    // Strict UTF-8 is tried first. Otherwise each byte maps alone: the bytes 0x41 0xE9 become L'A'
    // and U+FFFD, one U+FFFD per byte at or above 0x80.
    if (auto wide = ulvo::Utf8ToWideStrict(utf8)) {
        m_str = std::move(*wide);
        return;
    }
    // Not UTF-8: keep ASCII, mark the rest.
    for (const char* p = utf8; *p; ++p)
        m_str.push_back(static_cast<unsigned char>(*p) < 0x80 ? static_cast<wchar_t>(*p) : L'\xFFFD');
}

wchar_t* CString::GetBuffer(int minLength)
{
    // The buffer only grows, padded with NULs, and the pointer is valid until the string next
    // changes size.
    if (minLength > 0 && static_cast<size_t>(minLength) > m_str.size())
        m_str.resize(static_cast<size_t>(minLength));
    return m_str.data();
}

void CString::ReleaseBuffer(int newLength)
{
    // -1 cuts at the first NUL and leaves the text as it is if there is none. A newLength above
    // the current size changes nothing.
    if (newLength < 0) {
        const size_t nul = m_str.find(L'\0');
        if (nul != std::wstring::npos)
            m_str.resize(nul);
    } else if (static_cast<size_t>(newLength) <= m_str.size()) {
        m_str.resize(static_cast<size_t>(newLength));
    }
}

void CString::appendFormatted(const wchar_t* format, va_list args)
{
    // A null format appends nothing. Output is capped at 1 << 22 = 4194304 characters, and on
    // failure nothing is appended.
    if (!format)
        return;
    // A malformed format or an absurd length leaves the text as it was.
    if (const auto text = ulvo::FormatWideV(format, args, 1u << 22))
        m_str += *text;
}

void CString::Format(const wchar_t* format, ...)
{
    // Cleared first, so a failed format leaves the string empty.
    m_str.clear();
    va_list args;
    va_start(args, format);
    appendFormatted(format, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    appendFormatted(format, args);
    va_end(args);
}

int CString::Find(wchar_t ch, int start) const
{
    // A start equal to the length is accepted and finds nothing.
    if (start < 0 || static_cast<size_t>(start) > m_str.size())
        return -1;
    const size_t pos = m_str.find(ch, static_cast<size_t>(start));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const wchar_t* sub, int start) const
{
    if (!sub || start < 0 || static_cast<size_t>(start) > m_str.size())
        return -1;
    const size_t pos = m_str.find(sub, static_cast<size_t>(start));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const
{
    const size_t pos = m_str.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(m_str.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    // count is at most the length, so the subtraction cannot wrap.
    return CString(m_str.substr(m_str.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, GetLength());
    // For "abcdef".Mid(4, 10), first stays 4 and count is clamped to 6 - 4 = 2, giving "ef".
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString& CString::MakeLower()
{
    for (auto& c : m_str)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return *this;
}

CString& CString::MakeUpper()
{
    for (auto& c : m_str)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return *this;
}

int CString::Replace(wchar_t oldCh, wchar_t newCh)
{
    int n = 0;
    for (auto& c : m_str) {
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    }
    return n;
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText)
{
    // An empty search text would match at the same position forever, so it replaces nothing.
    if (!oldText || !*oldText)
        return 0;
    const std::wstring from(oldText);
    const std::wstring to(newText ? newText : L"");
    int n = 0;
    size_t pos = 0;
    while ((pos = m_str.find(from, pos)) != std::wstring::npos) {
        m_str.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so the replacement is never searched again.
        // Replacing "a" with "aa" in "aa" gives "aaaa" and returns 2.
        pos += to.size();
        ++n;
    }
    return n;
}

int CString::Remove(wchar_t ch)
{
    const auto before = m_str.size();
    std::erase(m_str, ch);
    return static_cast<int>(before - m_str.size());
}

int CString::Insert(int index, const wchar_t* text)
{
    index = std::clamp(index, 0, GetLength());
    if (text)
        m_str.insert(static_cast<size_t>(index), text);
    return GetLength();
}

int CString::Delete(int index, int count)
{
    // count may run past the end, and erase stops at the end of the string.
    if (index >= 0 && index < GetLength() && count > 0)
        m_str.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString& CString::TrimLeft()
{
    const auto first = std::find_if_not(m_str.begin(), m_str.end(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); });
    m_str.erase(m_str.begin(), first);
    return *this;
}

CString& CString::TrimRight()
{
    while (!m_str.empty() && std::iswspace(static_cast<wint_t>(m_str.back())))
        m_str.pop_back();
    return *this;
}

CString& CString::Trim()
{
    TrimRight();
    return TrimLeft();
}

int CString::Compare(const wchar_t* other) const
{
    const int r = m_str.compare(other ? other : L"");
    // The result is reduced to -1, 0 or 1, and null compares as empty.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* other) const
{
    const wchar_t* a = m_str.c_str();
    const wchar_t* b = other ? other : L"";
    // Walks both strings to their terminators, lowering each character. If one ends first, its 0
    // sorts below the other's character, so the shorter gives -1. An embedded NUL in the string
    // ends the comparison there.
    for (;; ++a, ++b) {
        const auto ca = std::towlower(static_cast<wint_t>(*a));
        const auto cb = std::towlower(static_cast<wint_t>(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

std::string ToUtf8(const CString& text)
{
    if (auto utf8 = ulvo::WideToUtf8Strict(text.str()))
        return *utf8;
    // The fallback takes each wchar_t as one code point. Surrogates and values above U+10FFFF
    // become '?', then the strict conversion runs again and gives an empty string if it still
    // fails.
    std::wstring cleaned = text.str();
    for (auto& c : cleaned) {
        const auto v = static_cast<char32_t>(c);
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
            c = L'?';
    }
    return ulvo::WideToUtf8Strict(cleaned).value_or(std::string());
}
