#pragma once
// Reading a value from an INI file the way the Windows profile functions do:
// section and key names compare without regard to ASCII case, the value is
// the text after the first '=' with surrounding white space removed, and it
// is cut to the caller's buffer. The file is UTF-8 (an optional byte-order
// mark is skipped); lines starting with ';' are comments.

#include "platform/win32/windef.h"

// Copies the value of key in section of fileName, or defaultValue (trailing
// blanks removed; empty when null) when the file, the section or the key is
// missing, into buffer as a NUL-terminated text of at most size - 1
// characters. Returns the count of characters copied, without the NUL.
// Only the first section of that name is searched, and in it the first key of
// that name. A null section or key copies an empty text. Nothing is written
// when size is 0.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               wchar_t* buffer, DWORD size, LPCWSTR fileName);
