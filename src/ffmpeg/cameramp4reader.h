#pragma once
// Reads what a stock demuxer does not offer from an MP4's top-level boxes:
// the camera's LUT block and per-frame gyro table, and, in an exported MP4,
// where the spherical-video box belongs. Every size and offset is checked
// against the file; whatever fails a check counts as absent.

#include <cstdint>
#include <string>
#include <vector>

class CameraMp4Reader {
public:
    // Largest gyro table accepted (a day of 1000 Hz rows of 64 bytes is far less).
    static constexpr std::int64_t kMaxGyroTableBytes = 256 * 1024 * 1024;
    static constexpr std::int32_t kMinGyroRowBytes = 36;

    // Parses the file. False when it cannot be opened or read at all, or
    // parsing ran out of memory (then every value stays absent); a file
    // without the camera's boxes still opens (the values stay absent).
    [[nodiscard]] bool Open(const std::string& path);

    // LUT block: file offset of its first byte and its size; size 0 when absent.
    std::int64_t lut_offset = 0;
    std::int64_t lut_size = 0;

    // Gyro table: rows of gyro_line_size bytes, each starting with nine
    // little-endian floats. Empty when absent.
    std::vector<std::uint8_t> gyro_data;
    std::int32_t gyro_data_size = 0;
    std::int32_t gyro_line_size = 0;

    // Exported MP4: offsets of the movie box, of the video track box inside
    // it, and of the insertion point right after the track's header box.
    // 0 when not found.
    std::int64_t moov_box_offset = 0;
    std::int64_t video_trak_box_offset = 0;
    std::int64_t spherical_insert_offset = 0;
    // Offsets of the first and the last media data box (0 when none): media
    // after the movie box would move on insertion.
    std::int64_t mdat_box_offset = 0;
    std::int64_t last_mdat_box_offset = 0;
    std::int64_t file_size = 0;

    // Last problem found while parsing (empty when none), for traces.
    std::string problem;
};
