#include "app/crashlog.h"

#include "platform/win32/trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>

#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// The callback demangler of libiberty allocates nothing, so it may run inside
// a signal handler (declared here: libiberty's own header clashes with glibc's
// basename).
extern "C" int cplus_demangle_v3_callback(const char* mangled, int options,
                                          void (*callback)(const char*, size_t, void*), void* opaque);

namespace {

constexpr int kDemangleParams = 1 << 0; // DMGL_PARAMS
constexpr int kDemangleAnsi = 1 << 1;   // DMGL_ANSI

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Bounds of the texts. The report holds the fault and as many frames as fit.
constexpr size_t kReportBytes = 64 * 1024;
constexpr size_t kFrameBytes = 2048;
constexpr size_t kSymbolBytes = 1024;
constexpr size_t kModuleBytes = 2048;
constexpr size_t kParamBytes = 512;
constexpr int kMaxFrames = 128;
// Mangled names longer than this are printed as they are: the demangler's
// stack use grows with the name.
constexpr size_t kMaxDemangledInput = 2048;
constexpr size_t kAltStackBytes = 256 * 1024;
// Seconds the process may spend writing its report before SIGALRM ends it,
// should a lock taken by the unwinder or the loader never come free.
constexpr unsigned kReportDeadlineSeconds = 20;

// Prepared by InstallCrashExceptionFilter, read by the handler.
char g_logPath[PATH_MAX];
iconv_t g_toCp936 = reinterpret_cast<iconv_t>(-1);

// UTC offsets of local time: offset[i] applies from since[i] on.
struct ZoneSpan {
    time_t since;
    long offset;
};
ZoneSpan g_zones[16];
int g_zoneCount = 0;

// The first thread to fault writes the report; the others wait for the end.
std::atomic<int> g_crashing{0};

char g_report[kReportBytes];
char g_frame[kFrameBytes];
char g_symbol[kSymbolBytes];
char g_module[kModuleBytes];
char g_params[kParamBytes];
char g_header[128];
char g_converted[8192];

// Appends to a fixed buffer, always NUL-terminated, cutting at a UTF-8
// character boundary when full.
class TextBuffer {
public:
    TextBuffer(char* data, size_t capacity) : data_(data), capacity_(capacity) { data_[0] = '\0'; }

    size_t size() const { return size_; }
    const char* data() const { return data_; }
    size_t room() const { return capacity_ - 1 - size_; }

    void put(const char* text, size_t length)
    {
        size_t n = std::min(length, room());
        if (n < length) {
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                --n; // do not split a character
        }
        std::memcpy(data_ + size_, text, n);
        size_ += n;
        data_[size_] = '\0';
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(char c) { put(&c, 1); }

    void putDecimal(std::uint64_t value)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            put(digits[--n]);
    }

    // At least minDigits digits; a 64-bit value keeps all of its digits.
    void putHex(std::uint64_t value, int minDigits, bool upper)
    {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = alphabet[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int i = n; i < minDigits; ++i)
            put('0');
        while (n > 0)
            put(digits[--n]);
    }

private:
    char* data_;
    size_t capacity_;
    size_t size_ = 0;
};

long utcOffsetAt(time_t when)
{
    tm local{};
    if (!localtime_r(&when, &local))
        return 0;
    return local.tm_gmtoff;
}

// The offsets of local time from now until two years ahead, so the handler
// can turn the clock into local time without the C library's time zone
// lock.
void prepareTimeZones()
{
    tzset();
    const time_t now = time(nullptr);
    g_zoneCount = 0;
    g_zones[g_zoneCount++] = {std::numeric_limits<time_t>::min(), utcOffsetAt(now)};
    constexpr time_t kDay = 24 * 60 * 60;
    for (time_t day = now + kDay; day < now + 2 * 366 * kDay; day += kDay) {
        if (g_zoneCount == static_cast<int>(std::size(g_zones)))
            break;
        const long offset = utcOffsetAt(day);
        if (offset == g_zones[g_zoneCount - 1].offset)
            continue;
        // The change lies in (day - kDay, day]: find its first second.
        time_t low = day - kDay, high = day;
        while (high - low > 1) {
            const time_t middle = low + (high - low) / 2;
            (utcOffsetAt(middle) == offset ? high : low) = middle;
        }
        g_zones[g_zoneCount++] = {high, offset};
    }
}

void formatLocalTime(TextBuffer& out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long offset = 0;
    for (int i = 0; i < g_zoneCount; ++i) {
        if (now.tv_sec >= g_zones[i].since)
            offset = g_zones[i].offset;
    }
    const long long seconds = static_cast<long long>(now.tv_sec) + offset;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    auto two = [&out](long long value) {
        out.put(static_cast<char>('0' + value / 10));
        out.put(static_cast<char>('0' + value % 10));
    };
    out.putDecimal(static_cast<std::uint64_t>(year));
    out.put('-');
    two(month);
    out.put('-');
    two(day);
    out.put(' ');
    two(rest / 3600);
    out.put(':');
    two(rest / 60 % 60);
    out.put(':');
    two(rest % 60);
}

struct DemangleTarget {
    TextBuffer* out;
};

void appendDemangled(const char* text, size_t length, void* opaque)
{
    static_cast<DemangleTarget*>(opaque)->out->put(text, length);
}

// The name of the symbol that holds address, demangled, into g_symbol;
// false when no symbol holds it.
bool symbolName(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_sname || !*info.dli_sname)
        return false;
    TextBuffer out(g_symbol, sizeof g_symbol);
    const size_t length = std::strlen(info.dli_sname);
    if (info.dli_sname[0] == '_' && info.dli_sname[1] == 'Z' && length < kMaxDemangledInput) {
        DemangleTarget target{&out};
        if (cplus_demangle_v3_callback(info.dli_sname, kDemangleParams | kDemangleAnsi, appendDemangled, &target)
            && out.size() > 0)
            return true;
        out = TextBuffer(g_symbol, sizeof g_symbol);
    }
    out.put(info.dli_sname, length);
    return true;
}

std::uintptr_t programCounter(const siginfo_t* info, const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc)
        return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc)
        return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    return info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
}

// SIGSEGV and SIGBUS: the access kind as the Windows access-violation record
// gives it (0 read, 1 write, 8 instruction fetch) and the data address.
int faultParameters(int signal, const siginfo_t* info, const void* context, std::uint64_t (&params)[2])
{
    if ((signal != SIGSEGV && signal != SIGBUS) || !info)
        return 0;
    std::uint64_t kind = 0;
#if defined(__x86_64__)
    if (signal == SIGSEGV && context) {
        const auto error = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR];
        if (error & 0x10)
            kind = 8;
        else if (error & 0x2)
            kind = 1;
    }
#else
    (void)context;
#endif
    params[0] = kind;
    params[1] = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return 2;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes UTF-8 text in code page 936; a character it lacks becomes '?'.
// Without a converter the text goes out as it is.
bool writeCp936(int fd, const char* text, size_t length)
{
    if (g_toCp936 == reinterpret_cast<iconv_t>(-1))
        return writeAll(fd, text, length);
    iconv(g_toCp936, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    while (inLeft > 0) {
        char* out = g_converted;
        size_t outLeft = sizeof g_converted;
        const size_t result = iconv(g_toCp936, &in, &inLeft, &out, &outLeft);
        const int error = result == static_cast<size_t>(-1) ? errno : 0;
        if (!writeAll(fd, g_converted, sizeof g_converted - outLeft))
            return false;
        if (error == EILSEQ || error == EINVAL) {
            if (!writeAll(fd, "?", 1))
                return false;
            // Skip the whole UTF-8 sequence of the character.
            do {
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        } else if (error != 0 && error != E2BIG) {
            return false;
        }
    }
    return true;
}

void appendFrame(TextBuffer& report, const void* address, const void* lookup)
{
    TextBuffer frame(g_frame, sizeof g_frame);
    frame.put("Offset：0x");
    frame.putHex(reinterpret_cast<std::uintptr_t>(address), 8, true);
    frame.put(' ');
    frame.put(symbolName(lookup) ? g_symbol : "Unknown symbol");
    frame.put(" \n");
    report.put(frame.data(), frame.size());
}

[[noreturn]] void terminateThroughAbort()
{
    // Report the exception on stderr as the runtime does, then end through
    // SIGABRT so the crash log gets the stack of the throw.
    __gnu_cxx::__verbose_terminate_handler();
    std::abort();
}

bool installAltStack()
{
    static void* stack = nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t size = kAltStackBytes;
    const long minimum = sysconf(_SC_SIGSTKSZ);
    if (minimum > 0)
        size = std::max(size, static_cast<size_t>(minimum) * 4);
    if (!stack) {
        void* memory = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            ULVO_TRACE("InstallCrashExceptionFilter : no memory for the signal stack: %s", std::strerror(errno));
            return false;
        }
        // A guard page below, so an overflow of the handler faults cleanly.
        mprotect(memory, guard, PROT_NONE);
        stack = static_cast<char*>(memory) + guard;
    }
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = size;
    if (sigaltstack(&alt, nullptr) != 0) {
        ULVO_TRACE("InstallCrashExceptionFilter : sigaltstack failed: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool copyPath(char (&target)[PATH_MAX], const std::string& path)
{
    if (path.empty() || path.size() >= sizeof target || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(target, path.c_str(), path.size() + 1);
    return true;
}

std::string readExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

std::string CrashLogPathFor(std::string_view executablePath)
{
    const size_t slash = executablePath.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = executablePath.rfind('.');
    if (dot != std::string_view::npos && dot > nameStart)
        executablePath = executablePath.substr(0, dot);
    return std::string(executablePath) + "_dump.log";
}

size_t FormatExceptionParams(char* buffer, size_t size, const std::uint64_t* params, int count)
{
    if (!buffer || size == 0)
        return 0;
    TextBuffer out(buffer, size);
    for (int i = 0; params && i < count; ++i) {
        out.putHex(params[i], 8, true);
        out.put(' ');
    }
    return out.size();
}

size_t GetModuleNameOfAddress(char* buffer, size_t size, const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!buffer || size == 0 || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return 0;
    // The loader names the main program only by argv[0]: ask the kernel.
    if (map && !map->l_prev) {
        const ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
        if (n > 0) {
            buffer[n] = '\0';
            return static_cast<size_t>(n);
        }
    }
    if (!info.dli_fname || !*info.dli_fname)
        return 0;
    TextBuffer out(buffer, size);
    out.put(info.dli_fname);
    return out.size();
}

void CrashExceptionFilter(int signal, siginfo_t* info, void* context)
{
    int expected = 0;
    if (!g_crashing.compare_exchange_strong(expected, 1)) {
        // Another thread is writing the report and will end the process.
        for (;;)
            pause();
    }
    alarm(kReportDeadlineSeconds);

    const std::uintptr_t pc = programCounter(info, context);
    std::uint64_t params[2] = {};
    const int paramCount = faultParameters(signal, info, context, params);
    g_module[0] = '\0';
    GetModuleNameOfAddress(g_module, sizeof g_module, reinterpret_cast<const void*>(pc));
    FormatExceptionParams(g_params, sizeof g_params, params, paramCount);

    TextBuffer report(g_report, sizeof g_report);
    report.put("线程：");
    report.putDecimal(static_cast<std::uint64_t>(gettid()));
    report.put(" 代码：0x");
    report.putHex(static_cast<std::uint32_t>(signal), 8, true);
    report.put("  标志：0x");
    report.putHex(static_cast<std::uint32_t>(info ? info->si_code : 0), 8, true);
    report.put("  地址：0x");
    report.putHex(pc, 8, false);
    report.put("  参数：");
    report.putDecimal(static_cast<std::uint64_t>(paramCount));
    report.put("  ");
    report.put(g_params);
    report.put(" \n模块：");
    report.put(g_module);
    report.put(" \n堆栈信息如下：\n");

    // The walk starts at the faulting instruction; the handler's own frames
    // and the signal trampoline before it are left out.
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    int first = 0;
    while (first < count && reinterpret_cast<std::uintptr_t>(frames[first]) != pc)
        ++first;
    if (first == count) {
        first = 0;
        if (pc != 0)
            appendFrame(report, reinterpret_cast<const void*>(pc), reinterpret_cast<const void*>(pc));
    }
    for (int i = first; i < count && frames[i]; ++i) {
        if (report.room() < kFrameBytes + 1)
            break; // keep room for the final line end
        // A return address may already lie past its caller's end: look the
        // symbol up one byte earlier.
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        const auto lookup = (address == pc) ? address : address - 1;
        appendFrame(report, frames[i], reinterpret_cast<const void*>(lookup));
    }
    report.put('\n');

    TextBuffer header(g_header, sizeof g_header);
    formatLocalTime(header);
    header.put("\t程序异常\n");

    if (g_logPath[0]) {
        const int fd = open(g_logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (writeCp936(fd, header.data(), header.size()))
                writeCp936(fd, report.data(), report.size());
            close(fd);
        }
    }

    // End with the signal itself: with the default action restored it is
    // delivered as soon as the handler returns.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

bool InstallCrashExceptionFilter()
{
    const std::string exe = readExecutablePath();
    if (exe.empty()) {
        ULVO_TRACE("InstallCrashExceptionFilter : the executable's path cannot be read");
        return false;
    }
    return InstallCrashExceptionFilter(exe);
}

bool InstallCrashExceptionFilter(const std::string& executablePath)
{
    if (!copyPath(g_logPath, CrashLogPathFor(executablePath))) {
        ULVO_TRACE("InstallCrashExceptionFilter : unusable log path for %s", executablePath.c_str());
        return false;
    }

    if (g_toCp936 == reinterpret_cast<iconv_t>(-1)) {
        g_toCp936 = iconv_open("CP936", "UTF-8");
        if (g_toCp936 == reinterpret_cast<iconv_t>(-1))
            ULVO_TRACE("InstallCrashExceptionFilter : no converter to code page 936 (%s); the log is written in UTF-8",
                       std::strerror(errno));
    }
    // The first walk loads the unwinder; do it now, not inside a fault.
    void* frames[4];
    backtrace(frames, 4);
    prepareTimeZones();

    if (!installAltStack())
        return false;
    struct sigaction action{};
    action.sa_sigaction = CrashExceptionFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kFatalSignals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            ULVO_TRACE("InstallCrashExceptionFilter : sigaction(%d) failed: %s", signal, std::strerror(errno));
            return false;
        }
    }
    std::set_terminate(terminateThroughAbort);
    return true;
}
