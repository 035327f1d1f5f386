// The camera MP4 reader over any file: it opens or refuses, and what it
// reports lies within the file.
#include "ffmpeg/cameramp4reader.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CameraMp4Reader reader;
    if (!reader.Open(fuzz::inputPath(data, size)))
        return 0;
    const std::int64_t fileSize = static_cast<std::int64_t>(size);
    if (reader.file_size != fileSize)
        fuzz::fail("file size");
    if (reader.lut_size < 0 || (reader.lut_size > 0 && (reader.lut_offset < 0 || reader.lut_offset > fileSize ||
                                                        reader.lut_size > fileSize - reader.lut_offset)))
        fuzz::fail("LUT block outside the file");
    if (reader.gyro_data_size != static_cast<std::int64_t>(reader.gyro_data.size()) ||
        (reader.gyro_data_size > 0 && (reader.gyro_line_size < CameraMp4Reader::kMinGyroRowBytes ||
                                       reader.gyro_data_size % reader.gyro_line_size != 0)))
        fuzz::fail("gyro table inconsistent");
    for (std::int64_t offset : {reader.moov_box_offset, reader.video_trak_box_offset, reader.spherical_insert_offset,
                                reader.mdat_box_offset, reader.last_mdat_box_offset})
        if (offset < 0 || offset > fileSize)
            fuzz::fail("offset outside the file");
    return 0;
}
