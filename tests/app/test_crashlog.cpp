/*
 * Tests the crash logger: the log path derived from an executable path, the parameter and module
 * texts, and the whole handler installed by InstallCrashExceptionFilter. Each crash case forks a
 * child that turns off core files, sets TZ to CST-8, installs the handler and then faults on
 * purpose. The parent waits for the child and checks that it died by the expected signal. It then
 * decodes the CP936 log with iconv, splits it into entries with parseLog, and checks each entry
 * with checkEntry. The checks cover the line formats, the time window, the thread id, the signal,
 * the module and the stack frames.
 */
#include "app/crashlog.h"

#include "support/command.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The crashing functions: exported (the test links with ENABLE_EXPORTS), never
// inlined and not instrumented, so the fault happens where the code says and
// the log can name them.
namespace crashtest {

// Both the pointer and its target are volatile, so the compiler cannot prove the write goes
// through null and drop it.
volatile int* volatile g_null = nullptr;
// Volatile, so the division in divideByZero is done at run time instead of being folded away.
volatile int g_zero = 0;
volatile int g_sink = 7;
// Depth starts at 0 and only grows, so with -1 the stop test never matches and recursion runs
// until the stack is exhausted; volatile keeps the compiler from proving that.
volatile int g_stopDepth = -1;
// Set by the test before forking; the child sees the same pointer in its copied address space.
const char* g_truncatedFile = nullptr;

__attribute__((noinline, no_sanitize("address", "undefined"))) void crashByNullPointer()
{
    *g_null = 1;
}

__attribute__((noinline)) void crashOnSecondThread()
{
    // The fault happens on the worker, so the logged thread id differs from the child's pid; join
    // never returns.
    std::thread worker(crashByNullPointer);
    worker.join();
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int recurseWithoutEnd(int depth)
{
    // Each call takes at least 256 bytes of stack, so the overflow comes after fewer calls.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == g_stopDepth)
        return frame[0];
    // Adding frame[0] after the call returns keeps this from being a tail call turned into a loop.
    return recurseWithoutEnd(depth + 1) + frame[0];
}

__attribute__((noinline)) void overflowStack()
{
    g_sink = recurseWithoutEnd(0);
}

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero()
{
    g_sink = g_sink / g_zero;
}

__attribute__((noinline)) void executeTrap()
{
    __builtin_trap();
}

// Reading a mapped page past the end of its file raises SIGBUS.
__attribute__((noinline, no_sanitize("address", "undefined"))) void readPastMappedFile()
{
    // O_TRUNC leaves the file empty, so the mapped page has no backing bytes and reading it raises
    // SIGBUS. If open or mmap fails, the function returns and the child exits with 91 instead of a
    // signal.
    const int fd = open(g_truncatedFile, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        return;
    g_sink = *static_cast<volatile char*>(page);
}

__attribute__((noinline)) void throwUnhandled()
{
    throw std::runtime_error("nobody catches this");
}

// The exception may not leave this function: the runtime terminates.
__attribute__((noinline)) void throwThroughNoexcept() noexcept
{
    throwUnhandled();
}

} // namespace crashtest

namespace {

// In POSIX TZ syntax, CST-8 is 8 hours east of UTC. For example, a logged 08:00:00 maps through
// timegm to 08:00 UTC, and minus 28800 gives 00:00 UTC.
constexpr long kZoneOffsetSeconds = 8 * 3600; // the child runs in TZ=CST-8

std::string realExecutable()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; on failure
    // the result is empty.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

struct ChildEnd {
    pid_t pid;
    int status;
};

// Forks a child that installs the handler with its log named after
// executablePath and then runs crash; returns its id and wait status.
ChildEnd runCrashingChild(const std::string& executablePath, const std::function<void()>& crash)
{
    // Flushes stdio first so that buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A zero core limit keeps the expected crashes from leaving core files.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setenv("TZ", "CST-8", 1);
        // Exit code 90 means the install failed and 91 means crash() returned; the parent reports
        // both through its WIFSIGNALED assertion.
        if (!InstallCrashExceptionFilter(executablePath))
            _exit(90);
        crash();
        _exit(91);
    }
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {pid, status};
}

struct LogEntry {
    std::string header;
    std::string fault;
    std::string module;
    std::vector<std::string> frames;
};

// Splits the decoded log into entries, checking the fixed lines on the way.
std::vector<LogEntry> parseLog(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without a line end is reported as a failure but still kept, so the entry can
        // still be checked.
        if (end == std::string::npos) {
            ADD_FAILURE() << "the log does not end with a line end";
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<LogEntry> entries;
    size_t i = 0;
    while (i < lines.size()) {
        // Every entry has at least four fixed lines: header, fault, module and the stack title.
        if (i + 4 > lines.size()) {
            ADD_FAILURE() << "truncated entry at line " << i;
            break;
        }
        LogEntry entry;
        entry.header = lines[i++];
        entry.fault = lines[i++];
        entry.module = lines[i++];
        EXPECT_EQ(lines[i++], "堆栈信息如下：");
        // Frames run up to the blank line that closes the entry; ++i below skips that line.
        while (i < lines.size() && !lines[i].empty())
            entry.frames.push_back(lines[i++]);
        EXPECT_LT(i, lines.size()) << "an entry ends with an empty line";
        ++i;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string decodeLog(const std::string& path)
{
    std::string decoded;
    // The handler writes CP936 bytes, so the log is decoded to UTF-8 before the Chinese literals
    // in the regexes can match.
    const int status = testsupport::runShell("iconv -f CP936 -t UTF-8 " + testsupport::shellQuote(path), &decoded);
    EXPECT_EQ(status, 0) << "iconv could not decode " << path;
    return decoded;
}

unsigned long long parseHex(const std::string& digits)
{
    return std::stoull(digits, nullptr, 16);
}

struct Expectation {
    int signal;
    const char* function; // a frame names it
    bool onWorkerThread = false;
    bool faultInTest = true;  // the faulting instruction lies in this executable
    const char* params = nullptr; // exact parameter text, when known
};

// Checks one entry against the formats and the expected fault.
void checkEntry(const LogEntry& entry, const Expectation& expected, pid_t child, time_t before, time_t after)
{
    static const std::regex header(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\t程序异常$)");
    // Two spaces separate the fields. The parameter list is zero or more uppercase hex values,
    // each followed by one space, and the line ends with one more space.
    static const std::regex fault(
        R"(^线程：(\d+) 代码：0x([0-9A-F]{8})  标志：0x([0-9A-F]{8})  地址：0x([0-9a-f]{8,16})  参数：(\d+)  ((?:[0-9A-F]{8,16} )*) $)");
    static const std::regex module(R"(^模块：(.*) $)");
    static const std::regex frame(R"(^Offset：0x([0-9A-F]{8,16}) (.+) $)");

    std::smatch m;
    ASSERT_TRUE(std::regex_match(entry.header, m, header)) << entry.header;
    tm stamp{};
    stamp.tm_year = std::stoi(m[1]) - 1900;
    stamp.tm_mon = std::stoi(m[2]) - 1;
    stamp.tm_mday = std::stoi(m[3]);
    stamp.tm_hour = std::stoi(m[4]);
    stamp.tm_min = std::stoi(m[5]);
    stamp.tm_sec = std::stoi(m[6]);
    // timegm reads the stamp as UTC; subtracting the zone offset turns the child's local time back
    // into epoch seconds.
    const time_t logged = timegm(&stamp) - kZoneOffsetSeconds;
    // One second of slack on each side covers a second boundary crossed between time() and the
    // handler's clock.
    EXPECT_GE(logged, before - 1) << entry.header;
    EXPECT_LE(logged, after + 1) << entry.header;

    ASSERT_TRUE(std::regex_match(entry.fault, m, fault)) << entry.fault;
    const auto thread = static_cast<pid_t>(std::stol(m[1]));
    if (expected.onWorkerThread)
        EXPECT_NE(thread, child);
    else
        EXPECT_EQ(thread, child);
    // The code field holds the signal number in hex, for example 0x0000000B for SIGSEGV.
    EXPECT_EQ(std::stoi(m[2], nullptr, 16), expected.signal);
    const unsigned long long address = parseHex(m[4]);
    const int paramCount = std::stoi(m[5]);
    const std::string params = m[6];
    // Each value ends with one space, so "00000001 00000000 " holds two spaces for a count of 2.
    EXPECT_EQ(std::count(params.begin(), params.end(), ' '), paramCount);
    if (expected.params) {
        EXPECT_EQ(params, expected.params);
    }

    ASSERT_TRUE(std::regex_match(entry.module, m, module)) << entry.module;
    // A fault outside this executable, such as the abort from std::terminate, only needs an
    // absolute module path.
    if (expected.faultInTest)
        EXPECT_EQ(m[1].str(), realExecutable());
    else
        EXPECT_TRUE(m[1].str().starts_with("/")) << entry.module;

    ASSERT_FALSE(entry.frames.empty());
    bool named = false;
    for (size_t i = 0; i < entry.frames.size(); ++i) {
        ASSERT_TRUE(std::regex_match(entry.frames[i], m, frame)) << entry.frames[i];
        if (i == 0) {
            // The first frame's offset must equal the faulting address from the fault line.
            EXPECT_EQ(parseHex(m[1]), address) << "the walk starts at the faulting instruction";
        }
        // Substring match, because a frame line may carry more text around the function name.
        named = named || m[2].str().find(expected.function) != std::string::npos;
    }
    EXPECT_TRUE(named) << "no frame names " << expected.function;
}

TEST(CrashLogPath, ExtensionOfTheFileNameOnly)
{
    // Only an extension on the last path component is dropped. A dot in a folder stays, ".hidden"
    // stays whole, and app.tar.gz loses only ".gz".
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/pelko/PelkoCamera", "/opt/pelko/PelkoCamera_dump.log"},
        {"/opt/pelko.v2/PelkoCamera", "/opt/pelko.v2/PelkoCamera_dump.log"},
        {"/tools/App.exe", "/tools/App_dump.log"},
        {"/tools/app.tar.gz", "/tools/app.tar_dump.log"},
        {"/tools/.hidden", "/tools/.hidden_dump.log"},
        {"App", "App_dump.log"},
    };
    for (const auto& [exe, log] : cases)
        EXPECT_EQ(CrashLogPathFor(exe), log) << exe;
}

TEST(CrashLogTexts, ParametersAndModule)
{
    char text[64];
    EXPECT_EQ(FormatExceptionParams(text, sizeof text, nullptr, 0), 0u);
    EXPECT_STREQ(text, "");
    const std::uint64_t pair[] = {1, 16};
    FormatExceptionParams(text, sizeof text, pair, 2);
    EXPECT_STREQ(text, "00000001 00000010 ");
    const std::uint64_t wide[] = {0x7FFF12345678ull};
    FormatExceptionParams(text, sizeof text, wide, 1);
    EXPECT_STREQ(text, "7FFF12345678 ") << "64-bit values keep their upper half";
    char small[6];
    // Six bytes hold five characters plus the terminator, and the returned length counts only the
    // five.
    EXPECT_EQ(FormatExceptionParams(small, sizeof small, pair, 2), 5u);
    EXPECT_STREQ(small, "00000");

    char module[PATH_MAX];
    const size_t n = GetModuleNameOfAddress(module, sizeof module, reinterpret_cast<const void*>(&crashtest::executeTrap));
    EXPECT_EQ(std::string(module, n), realExecutable());
    std::strcpy(module, "untouched");
    // Address 16 lies in no loaded module: the call returns 0 and leaves the buffer as it was.
    EXPECT_EQ(GetModuleNameOfAddress(module, sizeof module, reinterpret_cast<const void*>(16)), 0u);
    EXPECT_STREQ(module, "untouched");
}

struct CrashCase {
    const char* name;
    std::function<void()> crash;
    Expectation expected;
};

TEST(CrashLog, EachFaultLeavesOneEntryAndEndsTheProcessWithItsSignal)
{
    testsupport::TempDir dir("crashlog");
    const std::string truncated = dir.file("truncated.bin");
    // truncated outlives every child of this test, so the c_str pointer stays valid.
    crashtest::g_truncatedFile = truncated.c_str();
#if defined(__x86_64__)
    const char* nullWrite = "00000001 00000000 ";
#else
    const char* nullWrite = nullptr;
#endif
    // A null params field skips the text check, and "" demands no parameters at all. For
    // "terminate", faultInTest is false.
    const CrashCase cases[] = {
        {"null", crashtest::crashByNullPointer, {SIGSEGV, "crashtest::crashByNullPointer()", false, true, nullWrite}},
        {"thread", crashtest::crashOnSecondThread, {SIGSEGV, "crashtest::crashByNullPointer()", true, true, nullWrite}},
        {"overflow", crashtest::overflowStack, {SIGSEGV, "crashtest::recurseWithoutEnd(int)"}},
        {"divide", crashtest::divideByZero, {SIGFPE, "crashtest::divideByZero()", false, true, ""}},
        {"trap", crashtest::executeTrap, {SIGILL, "crashtest::executeTrap()", false, true, ""}},
        {"bus", crashtest::readPastMappedFile, {SIGBUS, "crashtest::readPastMappedFile()"}},
        {"terminate", crashtest::throwThroughNoexcept, {SIGABRT, "crashtest::throwThroughNoexcept()", false, false, ""}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The executable path need not exist; the handler names the log "<name>_dump.log" beside
        // it.
        const std::string exe = dir.file(std::string(c.name) + ".bin");
        const std::string log = dir.file(std::string(c.name) + "_dump.log");
        const time_t before = time(nullptr);
        const auto [child, status] = runCrashingChild(exe, [&] { c.crash(); });
        const time_t after = time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.expected.signal);

        const std::string raw = testsupport::readFile(log);
        ASSERT_FALSE(raw.empty()) << "no log at " << log;
        EXPECT_EQ(raw.find('\r'), std::string::npos) << "plain line ends";
        const auto entries = parseLog(decodeLog(log));
        // Exactly one entry per crash in a fresh log.
        ASSERT_EQ(entries.size(), 1u);
        checkEntry(entries[0], c.expected, child, before, after);
    }
}

TEST(CrashLog, SecondCrashAppendsASecondEntry)
{
    testsupport::TempDir dir("crashlog");
    const std::string exe = dir.file("PelkoCamera");
    std::vector<pid_t> children;
    const time_t before = time(nullptr);
    for (int i = 0; i < 2; ++i) {
        // Both children use the same executable path, so the second appends to the first's log and
        // entry i belongs to children[i].
        const auto [pid, status] = runCrashingChild(exe, crashtest::crashByNullPointer);
        children.push_back(pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    const time_t after = time(nullptr);
    const auto entries = parseLog(decodeLog(dir.file("PelkoCamera_dump.log")));
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i)
        checkEntry(entries[i], {SIGSEGV, "crashtest::crashByNullPointer()"}, children[i], before, after);
}

TEST(CrashLog, UnwritableLogStillEndsWithTheSignal)
{
    testsupport::TempDir dir("crashlog");
    // The log's folder does not exist. The handler must not create it, and the child must still
    // die by SIGSEGV.
    const std::string exe = (dir.path() / "missing-folder" / "PelkoCamera").string();
    const int status = runCrashingChild(exe, crashtest::crashByNullPointer).status;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(fs::exists(dir.path() / "missing-folder"));
}

} // namespace
