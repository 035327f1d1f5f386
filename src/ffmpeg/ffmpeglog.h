#pragma once
// FFmpeg's log (libavformat, libavcodec, libx264 through it) goes to the
// program's trace channel instead of stderr: quiet unless traces are asked for.

// Installs the route once per process; later calls do nothing.
void routeFFmpegLogToTrace();
