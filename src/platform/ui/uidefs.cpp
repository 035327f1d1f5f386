#include "platform/ui/uidefs.h"

#include "platform/win32/trace.h"
#include "platform/win32/wformat.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

namespace DuiLib {

void CDuiString::Assign(LPCTSTR text, int length)
{
    if (!text) {
        Empty();
        return;
    }
    *this = length < 0 ? CDuiString(text) : CDuiString(text, static_cast<int>(std::min<size_t>(static_cast<size_t>(length), std::wcslen(text))));
}

void DUI__Trace(LPCTSTR pstrFormat, ...)
{
    if (!pstrFormat)
        return;
    const std::wstring format = ulvo::ToPosixWideFormat(pstrFormat);
    std::wstring buffer(256, L'\0');
    for (;;) {
        va_list args;
        va_start(args, pstrFormat);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format.c_str(), args);
        va_end(args);
        if (written >= 0) {
            buffer.resize(static_cast<size_t>(written));
            break;
        }
        if (buffer.size() >= (1u << 20)) {
            buffer = L"<trace message too long or malformed>";
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    ULVO_TRACEW(L"%s", buffer.c_str());
}

} // namespace DuiLib
