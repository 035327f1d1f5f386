#pragma once
// Lossless conversion between wide strings (UTF-32 wchar_t on Linux) and
// UTF-8, independent of the process locale. A failed conversion (a lone
// surrogate, a value past U+10FFFF, malformed UTF-8) yields no value.

#include <optional>
#include <string>
#include <string_view>

namespace ulvo {

std::optional<std::string> WideToUtf8Strict(std::wstring_view text);
std::optional<std::wstring> Utf8ToWideStrict(std::string_view text);

} // namespace ulvo
