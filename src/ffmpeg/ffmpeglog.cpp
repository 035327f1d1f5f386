/*
 * Sets up two process-wide FFmpeg settings, each behind its own once_flag: a log callback that
 * forwards messages at info level or more severe to the program's trace, and a cap on single
 * allocations.
 */
#include "ffmpeg/ffmpeglog.h"

#include "platform/win32/trace.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdarg>
#include <mutex>
#include <string_view>

namespace {

void traceFFmpegMessage(void* context, int level, const char* format, va_list args)
{
    // FFmpeg levels grow less severe as they rise, so this keeps info, warnings and errors;
    // formatting is skipped when tracing is off.
    if (level > AV_LOG_INFO || !ulvo::TraceEnabled())
        return;
    char line[1024];
    // The prefix ("[libx264 @ 0x...]") is FFmpeg's own; its state is per
    // call here, so every message carries it.
    int printPrefix = 1;
    // A line that cannot be formatted is dropped.
    if (av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix) < 0)
        return;
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (!text.empty())
        ULVO_TRACE("FFmpeg: %.*s", static_cast<int>(text.size()), text.data());
}

} // namespace

void routeFFmpegLogToTrace()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(traceFFmpegMessage); });
}

void limitFFmpegAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] { av_max_alloc(kMaxFFmpegAllocation); });
}
