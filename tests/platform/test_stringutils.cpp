/*
 * Tests the conversions from CString to narrow UTF-8 text, the application, configuration and home
 * folder lookups, WithSeparator and PrintLastError. A static initializer records GetAppDirectory
 * before main runs. When ULVO_PRINT_APP_DIR is set, it instead prints the folder and the
 * configuration path and exits. That lets runAndCapture start a copy of this executable from
 * another folder and read what the copy found. Conversions that cannot carry their input must
 * return null or nullopt and leave a trace naming the function.
 */
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct AnsiDeleter {
    // CStringToAnsi hands back an array the caller owns; the tests free it with delete[].
    void operator()(char* p) const { delete[] p; }
};
using AnsiPtr = std::unique_ptr<char[], AnsiDeleter>;

fs::path u8path(const std::string& utf8)
{
    // Builds the path from raw UTF-8 bytes, so non-ASCII names do not depend on the locale.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Independent of the process locale, unlike fs::path(std::wstring).
fs::path widePath(const std::wstring& wide)
{
    // Each wchar_t is taken as one code point, which holds on Linux where wchar_t is 32 bits.
    return fs::path(std::u32string(wide.begin(), wide.end()));
}

// Read during static construction, as the camera detector does at start-up.
// A copy of this executable started with ULVO_PRINT_APP_DIR set prints what
// it found and ends here.
const std::string g_appDirAtStartup = [] {
    const std::string dir = ToUtf8(GetAppDirectory());
    if (std::getenv("ULVO_PRINT_APP_DIR")) {
        std::printf("%s\n%s\n", dir.c_str(), ToUtf8(GetConfigFilePath()).c_str());
        // _exit skips stdio flushing and static destructors, so stdout is flushed by hand first;
        // leaving here also keeps the test runner from starting in the child.
        std::fflush(stdout);
        _exit(0);
    }
    return dir;
}();

std::string runAndCapture(const fs::path& exe)
{
    std::string out;
    // The variable is set only for the child, through the shell command; exit status 0 shows the
    // child reached _exit(0).
    EXPECT_EQ(testsupport::runShell("ULVO_PRINT_APP_DIR=1 " + testsupport::shellQuote(exe.string()), &out), 0);
    return out;
}

} // namespace

TEST(CStringToAnsi, IsNulTerminatedUtf8)
{
    AnsiPtr ascii(CStringToAnsi(CString(L"abc")));
    ASSERT_TRUE(ascii);
    // Four bytes cover the three letters and the terminator.
    EXPECT_EQ(std::memcmp(ascii.get(), "abc", 4), 0); // 3 characters and the NUL

    // An empty CString still yields a non-null buffer holding only the terminator.
    AnsiPtr empty(CStringToAnsi(CString()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], '\0');

    AnsiPtr mixed(CStringToAnsi(CString(L"/tmp/\u4e2d\u6587 caf\u00e9\U0001F600.jpg")));
    ASSERT_TRUE(mixed);
    // A character beyond the BMP becomes one four-byte sequence, not two encoded surrogates.
    EXPECT_STREQ(mixed.get(), "/tmp/\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9\xF0\x9F\x98\x80.jpg");

    // For an empty string NarrowPath gives an empty string, not nullopt.
    EXPECT_EQ(NarrowPath(CString()), std::string());
    EXPECT_EQ(NarrowPath(CString(L"/tmp/\u4e2d\u6587 caf\u00e9\U0001F600.jpg")),
              "/tmp/\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9\xF0\x9F\x98\x80.jpg");
}

TEST(CStringToAnsi, ReportsTextItCannotCarry)
{
    const std::wstring surrogate(1, static_cast<wchar_t>(0xDC00));
    const std::wstring beyond(1, static_cast<wchar_t>(0x110000));
    // An embedded NUL would cut a C string at "a.jpg" and name a different file, so it is refused
    // like the values that have no UTF-8 form.
    const std::wstring withNul(L"a.jpg\0b", 7);
    for (const auto& text : {surrogate, beyond, withNul}) {
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(CStringToAnsi(CString(text)), nullptr);
        EXPECT_TRUE(capture.contains("CStringToAnsi")) << capture.text();
    }
    for (const auto& text : {surrogate, beyond, withNul}) {
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(NarrowPath(CString(text)), std::nullopt);
        EXPECT_TRUE(capture.contains("NarrowPath")) << capture.text();
    }
}

TEST(CStringToAnsi, NarrowFileApiReachesTheSameFile)
{
    testsupport::TempDir dir("strutil");
    const std::wstring wideDir = CString(dir.path().c_str()).str();
    const std::wstring name = L"/\u5168\u666f \u00e9t\u00e9 \U0001F600.jpg";

    // Written through the narrow path, found under the wide name.
    AnsiPtr narrow(CStringToAnsi(CString(wideDir + name)));
    ASSERT_TRUE(narrow);
    FILE* f = std::fopen(narrow.get(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(widePath(wideDir + name)));
    // The file holds the one byte written, found again by reading the narrow name back as UTF-8.
    EXPECT_EQ(fs::file_size(u8path(narrow.get())), 1u);
}

TEST(WideToMultiByte, ConvertsToUtf8UpToTheFirstNul)
{
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(WideToUtf8(L"\u00e9"), "\xC3\xA9");
    // Conversion stops at the first NUL, so "ab\0cd" gives "ab".
    EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
    // CP_ACP produces UTF-8 here.
    EXPECT_EQ(WideToMultiByte(L"\u4e2d", CP_ACP), "\xE4\xB8\xAD");
    {
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
        // A code page it refuses gives an empty string, and the trace names the number.
        EXPECT_EQ(WideToMultiByte(L"abc", 936), "");
        EXPECT_TRUE(capture.contains("936"));
    }
}

TEST(GetAppDirectory, IsTheExecutablesFolderFromStaticConstructionOn)
{
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const std::string expected = exe.parent_path().string() + "/";
    EXPECT_EQ(g_appDirAtStartup, expected);

    CString first = GetAppDirectory();
    EXPECT_EQ(ToUtf8(first), expected);
    // GetAppDirectory returns a copy: appending to it leaves later results unchanged.
    first += L"changed/";
    EXPECT_EQ(ToUtf8(GetAppDirectory()), expected);
    EXPECT_EQ(ToUtf8(GetConfigFilePath()), expected + "config.ini");
}

TEST(GetAppDirectory, HandlesLongNonAsciiFolders)
{
    testsupport::TempDir dir("appdir");
    // Well past 260 characters, in wide characters as in bytes.
    fs::path folder = dir.path();
    for (int i = 0; i < 6; ++i)
        folder /= u8path("\xE5\x85\xA8\xE6\x99\xAF\xE7\x85\xA7\xE7\x89\x87-caf\xC3\xA9-" + std::string(40, 'a' + i));
    fs::create_directories(folder);
    const fs::path copy = folder / u8path("\xE7\xA8\x8B\xE5\xBA\x8F app");
    // The copy runs the same static initializer, which reports its own folder when started by
    // runAndCapture.
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);

    const std::string folderText = folder.string() + "/";
    // Confirms the wide length passes 260 before the run, so the case really exceeds that limit.
    ASSERT_GT(CString(folderText.c_str()).GetLength(), 260);
    EXPECT_EQ(runAndCapture(copy), folderText + "\n" + folderText + "config.ini\n");
}

TEST(GetHomeDirectory, IsHomeWithOneSeparatorElseTheAccountsFolder)
{
    const char* saved = std::getenv("HOME");
    // HOME is copied because setenv may replace the text that saved points to.
    const std::string previous = saved ? saved : "";
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // Copied at once, since getpwuid returns storage that later calls may overwrite; one separator
    // is added if missing.
    std::string accountHome = account->pw_dir;
    if (accountHome.back() != '/')
        accountHome += '/';
    struct Case {
        const char* home; // nullptr: unset
        std::string expected;
    };
    // An empty or unset HOME falls back to the account's folder from the password database, while
    // a HOME that is not UTF-8 gives an empty result.
    const Case cases[] = {
        {"/tmp/h\xC3\xA9me", "/tmp/h\xC3\xA9me/"},
        {"/tmp/home/", "/tmp/home/"},
        {"", accountHome},
        {nullptr, accountHome},
        {"/tmp/\xFF", ""}, // not UTF-8: no folder rather than another one
    };
    for (const auto& c : cases) {
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(ToUtf8(GetHomeDirectory()), c.expected) << (c.home ? c.home : "(unset)");
    }
    // Puts HOME back as it was so later tests see the original environment.
    if (saved)
        setenv("HOME", previous.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(WithSeparator, EndsWithOneSeparatorAndLeavesEmptyEmpty)
{
    // An empty folder stays empty rather than becoming "/", and an existing separator is not
    // doubled.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {{L"", L""}, {L"/", L"/"}, {L"/a", L"/a/"}, {L"/a/", L"/a/"}};
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(WithSeparator(CString(folder)).str(), expected) << ToUtf8(CString(folder));
}

TEST(PrintLastError, PrintsTheErrnoText)
{
    testing::internal::CaptureStdout();
    errno = ENOENT;
    const int printed = PrintLastError();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(std::strerror(ENOENT)) + "\n");
    // The return value is the number of characters printed, newline included.
    EXPECT_EQ(printed, static_cast<int>(out.size()));
}
