/*
 * Converts between wide strings and UTF-8 one code point at a time, returning nullopt at the first
 * value that is not a Unicode scalar value.
 */
#include "platform/win32/utf.h"

namespace ulvo {

std::optional<std::string> WideToUtf8Strict(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Through char32_t, a negative wchar_t becomes a value above 0x10FFFF and is rejected at
        // the last branch. For example, U+00E9 is below 0x800, so it is written as 0xC3 0xA9.
        const auto c = static_cast<char32_t>(wc);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                return std::nullopt;
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::wstring> Utf8ToWideStrict(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1; c = b0 & 0x1F; minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2; c = b0 & 0x0F; minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3; c = b0 & 0x07; minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // A lead byte needs extra continuation bytes after it, so fewer than extra + 1 remaining
        // bytes is a truncated sequence; for example, 0xE2 0x82 at the end of the text fails.
        if (text.size() - i <= static_cast<size_t>(extra) && extra > 0)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        // For example, 0xC0 0x80 decodes to 0, which is below the 0x80 minimum for two bytes, so
        // it is refused.
        if (extra > 0 && c < minimum)
            return std::nullopt; // overlong form
        // Four-byte forms can reach 0x1FFFFF and three-byte forms can land in the surrogate range,
        // so both are checked after decoding.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

} // namespace ulvo
