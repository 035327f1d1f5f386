#include "platform/mfc/stringutils.h"

#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// UTF-8 of the whole text; traced under the caller's name when it holds a
// NUL or a value that is no Unicode character.
std::optional<std::string> narrowCopy(const std::wstring& wide, const char* caller)
{
    if (wide.find(L'\0') != std::wstring::npos) {
        ULVO_TRACE("%s : text holds a NUL character (%zu characters)", caller, wide.size());
        return std::nullopt;
    }
    auto utf8 = ulvo::WideToUtf8Strict(wide);
    if (!utf8)
        ULVO_TRACE("%s : text is not convertible to UTF-8 (%zu characters)", caller, wide.size());
    return utf8;
}

} // namespace

char* CStringToAnsi(CString s)
{
    const auto utf8 = narrowCopy(s.str(), "CStringToAnsi");
    if (!utf8)
        return nullptr;
    auto* buffer = new char[utf8->size() + 1];
    std::memcpy(buffer, utf8->data(), utf8->size());
    buffer[utf8->size()] = '\0';
    return buffer;
}

std::optional<std::string> NarrowPath(const CString& path)
{
    return narrowCopy(path.str(), "NarrowPath");
}

std::filesystem::path ToFilesystemPath(const CString& path)
{
    return std::filesystem::path(NarrowPath(path).value_or(std::string()));
}

std::string WideToMultiByte(const std::wstring& s, unsigned int codePage)
{
    switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_UTF8:
        break;
    default:
        ULVO_TRACE("WideToMultiByte : code page %u is not supported", codePage);
        return {};
    }
    const std::wstring_view text(s.c_str()); // up to the first NUL
    auto utf8 = ulvo::WideToUtf8Strict(text);
    if (!utf8) {
        ULVO_TRACE("WideToMultiByte : text is not convertible to UTF-8 (%zu characters)", text.size());
        return {};
    }
    return std::move(*utf8);
}

std::string WideToUtf8(const std::wstring& s)
{
    return WideToMultiByte(s, CP_UTF8);
}

namespace {

// Full path of the running executable; empty when it cannot be read.
// /proc/self/exe has no length limit of its own, so the buffer grows until
// the whole link fits.
std::string executablePath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            ULVO_TRACE("GetAppDirectory : readlink(/proc/self/exe) failed: %s", std::strerror(errno));
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

CString readAppDirectory()
{
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return CString(L"/");
    // The folder with its trailing separator; the root folder stays "/".
    return CString(path.substr(0, slash + 1).c_str());
}

} // namespace

CString GetAppDirectory()
{
    // Never freed: static destructors may still ask for it.
    static const CString* cache = new CString(readAppDirectory());
    return *cache;
}

CString GetConfigFilePath()
{
    return GetAppDirectory() + L"config.ini";
}

CString GetHomeDirectory()
{
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) {
        ULVO_TRACE("GetHomeDirectory : neither HOME nor the account's home folder is known");
        return CString();
    }
    auto wide = ulvo::Utf8ToWideStrict(home);
    if (!wide) {
        ULVO_TRACE("GetHomeDirectory : the home folder's name is not UTF-8");
        return CString();
    }
    return WithSeparator(CString(std::move(*wide)));
}

CString WithSeparator(CString folder)
{
    if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != L'/')
        folder += L'/';
    return folder;
}

int PrintLastError()
{
    const int code = errno;
    char buffer[2048];
    // GNU strerror_r: returns the message, in buffer or a static text.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    if (message && *message)
        return std::printf("%s\n", message);
    return std::printf("Error %d while formatting error %d\n", errno, code);
}
