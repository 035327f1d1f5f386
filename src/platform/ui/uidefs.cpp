/*
 * Implements CDuiString::Assign, which clamps the requested length to the text's real length so it
 * never reads past its end, and routes the toolkit's trace calls into the program's trace.
 */
#include "platform/ui/uidefs.h"

#include "platform/win32/trace.h"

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
    va_list args;
    va_start(args, pstrFormat);
    ulvo::TraceWV(__FILE__, __LINE__, pstrFormat, args);
    va_end(args);
}

} // namespace DuiLib
