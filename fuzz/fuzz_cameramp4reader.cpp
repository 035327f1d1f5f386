// The camera MP4 reader over any file: it opens or refuses, and what it
// reports lies within the file. Then what the video export does with it:
// the LUT block at the reported place extracted and loaded by the
// stitching renderer, gyro rows looked up as the join looks them up and
// drawn with, and the spherical-video box inserted into a copy.
#include "ffmpeg/cameramp4reader.h"
#include "ffmpeg/mp4join.h"
#include "ffmpeg/sphericalmetadata.h"
#include "fuzzgl.h"
#include "fuzzinput.h"
#include "ulvolib/lutextract.h"

#include <fstream>

namespace {

void checkReport(const CameraMp4Reader& reader, std::size_t size)
{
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
}

// The frame times a video's frames may have: the first, a few seconds in,
// an hour in, and beyond any table.
constexpr std::int64_t kFrameTimesUs[] = {0, 33'367, 2'000'000, 3'600'000'000, INT64_MAX / 2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Stitcher& stitcher = fuzz::Stitcher::get();
    const char* path = fuzz::inputPath(data, size);
    CameraMp4Reader reader;
    if (!reader.Open(path))
        return 0;
    checkReport(reader, size);

    const std::string& folder = fuzz::scratchFolder();
    const std::uint8_t* table = reader.gyro_data.empty() ? nullptr : reader.gyro_data.data();
    bool loaded = false;
    if (reader.lut_size > 0 && extractLUTFiles((folder + "/").c_str(), path,
                                               static_cast<std::uint64_t>(reader.lut_offset),
                                               static_cast<std::uint64_t>(reader.lut_size)) == kLUTExtractOK)
        loaded = stitcher.load(folder.c_str());
    for (const float frameRate : {29.97f, 1000.0f}) {
        for (const std::int64_t timeUs : kFrameTimesUs) {
            const int row = gyro::RowForTimestamp(table, reader.gyro_data_size, reader.gyro_line_size, frameRate,
                                                  timeUs);
            if (row < -1 || (row >= 0 && reader.gyro_line_size > 0 &&
                             row >= reader.gyro_data_size / reader.gyro_line_size))
                fuzz::fail("gyro row outside the table");
            float matrix[9];
            if (gyro::RowMatrix(table, reader.gyro_data_size, reader.gyro_line_size, row, matrix) && loaded &&
                timeUs == 0)
                stitcher.draw(kDisplayStitchLUTInShader | kDisplayViewLevelInVertex, matrix);
        }
    }
    if (loaded)
        stitcher.draw(kDisplayStitchLUTInShader | kDisplayViewLevelInVertex, nullptr);
    for (const char* name : kLUTBlockEntryNames)
        std::remove((folder + "/" + name).c_str());

    // The box goes into a copy, as the export puts it into its own output.
    const std::string copy = folder + "/export.mp4";
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            fuzz::fail("cannot write the copy");
    }
    std::string why;
    if (spherical::InsertSphericalMetadata(copy, &why)) {
        CameraMp4Reader inserted;
        if (!inserted.Open(copy))
            fuzz::fail("the file with the box does not open");
        std::error_code error;
        if (std::filesystem::file_size(copy, error) != size + spherical::kBoxSize + 8 || error)
            fuzz::fail("the file grew by other than the box and the end box");
    }
    std::remove(copy.c_str());
    return 0;
}
