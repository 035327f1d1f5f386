/*
 * Rewrites Windows-style wide formats into glibc's reading and then formats them with vswprintf
 * into a buffer that grows until the text fits.
 */
#include "platform/win32/wformat.h"

#include <cstdio>
#include <cwchar>

namespace ulvo {

std::wstring ToPosixWideFormat(const wchar_t* format)
{
    std::wstring out;
    if (!format)
        return out;
    const size_t length = std::wcslen(format);
    out.reserve(length + 8);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(format[i]);
        if (format[i] != L'%')
            continue;
        // "%%" is copied as a pair so that its second % is not read as the start of a directive.
        if (i + 1 < length && format[i + 1] == L'%') {
            out.push_back(format[++i]);
            continue;
        }
        // Copy flags, width, precision and length modifiers up to the conversion.
        bool hasLengthModifier = false;
        size_t j = i + 1;
        for (; j < length; ++j) {
            const wchar_t c = format[j];
            if (std::wcschr(L"-+ #0123456789.*", c)) {
                out.push_back(c);
            } else if (std::wcschr(L"hlLqjzt", c)) {
                hasLengthModifier = true;
                out.push_back(c);
            } else {
                break;
            }
        }
        // Any flags already copied for this directive stay in the output.
        if (j >= length)
            break; // a directive cut off by the end of the text
        const wchar_t conversion = format[j];
        // Only a conversion without a length modifier is rewritten: L"%5s" becomes L"%5ls" and
        // L"%S" becomes L"%s", while L"%ls" and L"%hs" stay as written.
        if (!hasLengthModifier && (conversion == L's' || conversion == L'c')) {
            out.push_back(L'l');
            out.push_back(conversion);
        } else if (!hasLengthModifier && (conversion == L'S' || conversion == L'C')) {
            out.push_back(conversion == L'S' ? L's' : L'c');
        } else {
            out.push_back(conversion);
        }
        i = j;
    }
    return out;
}

std::optional<std::wstring> FormatWideV(const wchar_t* format, va_list args, size_t largestBuffer)
{
    const std::wstring posixFormat = ToPosixWideFormat(format);
    std::wstring buffer(256, L'\0');
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        // Each attempt formats from a fresh copy of args, because a va_list can be consumed only
        // once. A buffer that is too short gives a negative result.
        const int written = std::vswprintf(buffer.data(), buffer.size(), posixFormat.c_str(), copy);
        va_end(copy);
        if (written >= 0) {
            buffer.resize(static_cast<size_t>(written));
            return buffer;
        }
        // With largestBuffer 2^20, the sizes run 256, 1024, 4096, 16384, 65536, 262144 and
        // 1048576; a failure at 1048576 returns nullopt.
        if (buffer.size() >= largestBuffer)
            return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace ulvo
