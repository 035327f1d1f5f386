#pragma once
// Conversions from the user interface's wide strings to the narrow strings
// that FFmpeg, the metadata library, the rendering library and the C runtime
// take, and the folders paths are built from (the executable's, the home
// folder). Narrow text is UTF-8, Linux's system code page, independent of
// the process locale.

#include "platform/mfc/cstring.h"

#include <filesystem>
#include <optional>
#include <string>

#ifndef CP_ACP
#define CP_ACP 0
#endif
#ifndef CP_OEMCP
#define CP_OEMCP 1
#endif
#ifndef CP_THREAD_ACP
#define CP_THREAD_ACP 3
#endif
#ifndef CP_UTF8
#define CP_UTF8 65001
#endif

// A new NUL-terminated UTF-8 copy of s, allocated with new[]; the caller
// releases it with delete[]. An empty s gives a buffer holding only the NUL.
// Returns nullptr (after a trace) when s cannot be converted: it holds a
// value that is no Unicode character (a lone surrogate, a value past
// U+10FFFF) or a NUL character, which a narrow C string cannot carry and
// which would otherwise name a different file.
char* CStringToAnsi(CString s);
// The same UTF-8 copy as a string, for the narrow file, FFmpeg and rendering
// calls: no value (after a trace) where CStringToAnsi gives nullptr.
std::optional<std::string> NarrowPath(const CString& path);
// NarrowPath as a path for the std::filesystem calls; empty where NarrowPath
// gives no value.
std::filesystem::path ToFilesystemPath(const CString& path);

// s up to its first NUL, in the given code page. The system code pages
// (CP_ACP, CP_OEMCP, CP_THREAD_ACP) are UTF-8 here, like CP_UTF8; no other
// code page is supported. Empty when s is empty or cannot be converted
// (traced), as the callers expect.
std::string WideToMultiByte(const std::wstring& s, unsigned int codePage);
std::string WideToUtf8(const std::wstring& s);

// The folder of the running executable, ending with "/". Read once (it is
// first needed during static construction) and cached for the process; "/"
// alone when the executable's path cannot be read.
CString GetAppDirectory();
// GetAppDirectory() + "config.ini".
CString GetConfigFilePath();
// The user's home folder, ending with "/": $HOME, or the account's home
// folder when HOME is unset or empty. Read anew on every call. Empty (after
// a trace) when neither is known or its name is not UTF-8.
CString GetHomeDirectory();
// folder ending with "/" (one added when it does not); empty stays empty,
// never the root.
CString WithSeparator(CString folder);

// Prints the text of the calling thread's errno to standard output; returns
// the count of characters printed.
int PrintLastError();
