/*
 * Checks GetPrivateProfileStringW against a file written with a byte-order mark, CR LF line ends,
 * mixed case, padding and a repeated section, and then against a missing file and a zero-size
 * buffer. Each row of the table gives a section, key, fallback and buffer size, plus the expected
 * text. The loop also checks that the returned count equals the length of that expected text.
 */
#include "platform/win32/profile.h"
#include "platform/win32/utf.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fails through value() if the UTF-8 path does not convert, so every later call gets a real wide
// path.
std::wstring wide(const std::string& utf8)
{
    return ulvo::Utf8ToWideStrict(utf8).value();
}

struct Lookup {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* fallback;
    // Buffer size in wide characters handed to the call; it must stay at or below 20, the length
    // of the buffer in the loop.
    DWORD size;
    std::wstring expected;
};

TEST(PrivateProfile, LookupRules)
{
    testsupport::TempDir dir("profile");
    const std::string file = dir.file("config.ini");
    // Byte-order mark, CR LF line ends, a comment, names in other case,
    // blanks around everything, a repeated section that does not count.
    testsupport::writeFile(file,
                           "\xEF\xBB\xBF; camera settings\r\n"
                           "[Other]\r\n"
                           "CameraProdID=wrong\r\n"
                           "[ pelkocamera ]\r\n"
                           "  cameraprodid  =   pid_1234  \r\n"
                           "Empty=\r\n"
                           "Name = 相机 = 二\r\n"
                           "no equals sign\r\n"
                           "[PelkoCamera]\r\n"
                           "Later=not read\r\n");
    const std::wstring path = wide(file);
    // Truncation keeps size minus one characters: 5 gives "pid_" and 4 gives "pid", returning 4
    // and 3. Later exists only in the second section of that name, so the fallback comes back.
    // Trailing blanks of a fallback are dropped.
    const Lookup cases[] = {
        {L"PelkoCamera", L"CameraProdID", L"pid_4d01", 20, L"pid_1234"},
        {L"PelkoCamera", L"Empty", L"pid_4d01", 20, L""},
        {L"PelkoCamera", L"Name", L"", 20, L"相机 = 二"},
        {L"PelkoCamera", L"Missing", L"pid_4d01  ", 20, L"pid_4d01"},
        {L"PelkoCamera", L"Later", L"default", 20, L"default"},
        {L"Absent", L"CameraProdID", nullptr, 20, L""},
        {L"PelkoCamera", L"CameraProdID", L"", 5, L"pid_"},
        {L"PelkoCamera", L"Missing", L"pid_4d01", 4, L"pid"},
        {nullptr, L"CameraProdID", L"x", 20, L""},
    };
    for (const Lookup& c : cases) {
        wchar_t buffer[20];
        // Filling with '#' keeps stale text from passing as a result.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        const DWORD n = GetPrivateProfileStringW(c.section, c.key, c.fallback, buffer, c.size, path.c_str());
        EXPECT_EQ(std::wstring(buffer), c.expected) << (c.key ? c.key : L"");
        EXPECT_EQ(n, c.expected.size());
    }
}

TEST(PrivateProfile, MissingFileAndEmptyBuffer)
{
    wchar_t buffer[20] = L"untouched";
    EXPECT_EQ(GetPrivateProfileStringW(L"PelkoCamera", L"CameraProdID", L"pid_4d01", buffer, 20, L"/nonexistent/config.ini"), 8u);
    EXPECT_EQ(std::wstring(buffer), L"pid_4d01");
    wcscpy(buffer, L"untouched");
    // With a size of zero nothing is written, not even a terminator, and zero is returned although
    // a fallback exists.
    EXPECT_EQ(GetPrivateProfileStringW(L"PelkoCamera", L"CameraProdID", L"pid_4d01", buffer, 0, L"/nonexistent/config.ini"), 0u);
    EXPECT_EQ(std::wstring(buffer), L"untouched");
}

} // namespace
