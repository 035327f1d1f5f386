#pragma once
// Wide printf formats are written the Windows way: %s and %c take wide
// arguments, %S and %C narrow ones. glibc reads them the other way round,
// so formats are translated before they reach vswprintf.

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>

namespace ulvo {

std::wstring ToPosixWideFormat(const wchar_t* format);

// Formats with a Windows-style wide format. vswprintf reports only failure
// when the buffer is short, so the buffer grows (by four) until the text
// fits; nullopt when it still fails at largestBuffer characters (a malformed
// format or an absurd length).
std::optional<std::wstring> FormatWideV(const wchar_t* format, va_list args, size_t largestBuffer);

} // namespace ulvo
