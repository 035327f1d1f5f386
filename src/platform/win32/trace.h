#pragma once
// The program's one diagnostic channel (in place of the debugger output):
// every line carries its source file and line and goes to stderr, or to a
// sink that a test installs to look at what was traced.

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ulvo {

// Narrow entry: printf-style format, UTF-8 text.
void TraceA(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Wide entry: wprintf-style format; the text is written as UTF-8.
void TraceW(const char* file, int line, const wchar_t* format, ...);
// The same with the arguments already gathered (for wrappers of their own).
void TraceWV(const char* file, int line, const wchar_t* format, va_list args);

// Receives each formatted message (without the file and line prefix) with
// its origin. Installing an empty sink restores stderr.
using TraceSink = std::function<void(const char* file, int line, std::string_view message)>;
TraceSink SetTraceSink(TraceSink sink);

// Collects traced messages for the lifetime of the object (tests).
class ScopedTraceCapture {
public:
    ScopedTraceCapture();
    ~ScopedTraceCapture();
    ScopedTraceCapture(const ScopedTraceCapture&) = delete;
    ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

    std::vector<std::string> messages() const;
    // Concatenation of every message, for substring checks.
    std::string text() const;
    bool contains(std::string_view needle) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    TraceSink previous_;
};

} // namespace ulvo

#define ULVO_TRACE(...) ::ulvo::TraceA(__FILE__, __LINE__, __VA_ARGS__)
#define ULVO_TRACEW(...) ::ulvo::TraceW(__FILE__, __LINE__, __VA_ARGS__)
