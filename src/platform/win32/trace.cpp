/*
 * Formats trace messages and sends each one to an installed sink or, when ULVO_TRACE asks for it,
 * to stderr as one line prefixed with file and line. Both entry points check TraceEnabled first,
 * so nothing is formatted when no one would receive the message. The sink lives in one
 * process-wide slot guarded by a mutex. ScopedTraceCapture installs a collecting sink for its
 * lifetime and puts the previous one back when it is destroyed, so captures nest last-in,
 * first-out.
 */
#include "platform/win32/trace.h"

#include "platform/win32/utf.h"
#include "platform/win32/wformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace ulvo {
namespace {

// Heap-allocated and never freed: traces may come from static destructors.
std::mutex& sinkMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Has the same lifetime as the mutex; an empty function here means no sink is installed.
TraceSink& sinkSlot()
{
    static auto* s = new TraceSink;
    return *s;
}

bool hasSink()
{
    std::lock_guard lock(sinkMutex());
    return static_cast<bool>(sinkSlot());
}

void emit(const char* file, int line, std::string_view message)
{
    TraceSink sink;
    {
        std::lock_guard lock(sinkMutex());
        // The sink is copied under the lock and called after the lock is released, so a sink may
        // trace or call SetTraceSink without blocking on sinkMutex.
        sink = sinkSlot();
    }
    if (sink) {
        sink(file, line, message);
        return;
    }
    if (!TraceToStderrRequested())
        return;
    // Blank lines around a message say nothing in a log of one line each.
    while (!message.empty() && message.front() == '\n')
        message.remove_prefix(1);
    while (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    std::string out = std::string(file ? file : "?") + "(" + std::to_string(line) + "): ";
    out.append(message);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

bool TraceToStderrRequested()
{
    static const bool requested = [] {
        const char* value = std::getenv("ULVO_TRACE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return requested;
}

bool TraceEnabled()
{
    return TraceToStderrRequested() || hasSink();
}

void TraceA(const char* file, int line, const char* format, ...)
{
    if (!TraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it uses a copy because one vsnprintf uses up a va_list.
    // The second pass writes into needed + 1 bytes to leave room for the terminator, which the
    // resize then drops. When the count is zero or negative, the message stays empty.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        message.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    emit(file, line, message);
}

void TraceWV(const char* file, int line, const wchar_t* format, va_list args)
{
    if (!TraceEnabled())
        return;
    const std::wstring text = FormatWideV(format, args, 1u << 20).value_or(L"<trace message too long or malformed>");
    const auto utf8 = WideToUtf8Strict(text);
    emit(file, line, utf8 ? *utf8 : std::string("<trace message not convertible>"));
}

void TraceW(const char* file, int line, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceWV(file, line, format, args);
    va_end(args);
}

TraceSink SetTraceSink(TraceSink sink)
{
    std::lock_guard lock(sinkMutex());
    TraceSink previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}

ScopedTraceCapture::ScopedTraceCapture()
{
    previous_ = SetTraceSink([this](const char*, int, std::string_view message) {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(message);
    });
}

ScopedTraceCapture::~ScopedTraceCapture()
{
    SetTraceSink(std::move(previous_));
}

std::vector<std::string> ScopedTraceCapture::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::string ScopedTraceCapture::text() const
{
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& m : messages_)
        all += m;
    return all;
}

bool ScopedTraceCapture::contains(std::string_view needle) const
{
    return text().find(needle) != std::string::npos;
}

void ScopedTraceCapture::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

} // namespace ulvo
