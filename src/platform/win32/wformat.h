#pragma once
// Wide printf formats are written the Windows way: %s and %c take wide
// arguments, %S and %C narrow ones. glibc reads them the other way round,
// so formats are translated before they reach vswprintf.

#include <string>

namespace ulvo {

std::wstring ToPosixWideFormat(const wchar_t* format);

} // namespace ulvo
