#pragma once
// The program's one diagnostic channel (in place of the debugger output).
// Traces are for developers and quiet by default: they go to a sink that a
// test installs to look at what was traced, else to stderr (each line with
// its source file and line) when the environment variable ULVO_TRACE is set
// to anything but "" or "0", else nowhere.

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
// its origin. Installing an empty sink restores the default (stderr when
// asked for, else nothing).
using TraceSink = std::function<void(const char* file, int line, std::string_view message)>;
TraceSink SetTraceSink(TraceSink sink);

// Whether a trace goes anywhere (a sink, or stderr when asked for); callers
// with costly messages may skip building them.
bool TraceEnabled();
// Whether ULVO_TRACE asks for traces on stderr (read once).
bool TraceToStderrRequested();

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
