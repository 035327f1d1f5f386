#pragma once
// FFmpeg's process-wide set-up. Its log (libavformat, libavcodec, libx264
// through it) goes to the program's trace channel instead of stderr: quiet
// unless traces are asked for.

// Installs the route once per process; later calls do nothing.
void routeFFmpegLogToTrace();

#include <cstddef>

// FFmpeg takes sizes from a file's header for single allocations (a sample
// table's entry count, say) before it finds the file is short. Its largest
// real ones stay far below this: a 16-bit RGBA picture at the thumbnails'
// 4096 x 4096 budget is 128 MiB, a 5.7K RGBA frame 64 MiB, a 3456 x 1728
// I420 frame 9 MiB, the sample tables of an hour of video a few MiB.
inline constexpr std::size_t kMaxFFmpegAllocation = std::size_t{256} << 20;

// Bounds every single allocation of FFmpeg's libraries in this process to
// kMaxFFmpegAllocation; later calls do nothing.
void limitFFmpegAllocations();
