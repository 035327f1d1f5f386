// A camera photo: its markers, gyro matrix (from the Exif segment or a
// trailer) and appended LUT block, read the way the photo export and the
// file pages read them; its texture as the export decodes it; then the
// export's passes (stitching with its LUT, levelling by its matrix, the
// metadata each pass writes) into a panorama of at most 128 x 64 pixels:
// the size only sets how much there is to draw.
#include "fuzzgl.h"
#include "fuzzinput.h"
#include "ulvolib/jpegutils.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"
#include "ulvolib/stagedfile.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/exifparser/exifsegmentreader.h"
#include "ulvolib/exifparser/ulvotrailer.h"
#include "ulvolib/lutextract.h"

namespace {

// The pass sequence of the photo export with levelling asked for; true when
// the panorama was written.
bool exportPhoto(const char* path, int width, int height, const std::string& destination)
{
    float gyro[16] = {};
    const UlvoEXIFExtension record = readUlvoEXIFExtension(gyro, path);
    const int gyroRank = record.gyroBytes >= 1 ? 3 : 0;
    StagedFile output(destination);
    if (!output.ok())
        fuzz::fail("cannot stage the export");
    const char* staged = output.path().c_str();
    const PhotoPassResult first = stitchJPEGFile(staged, path, width, height, false, &record, 0, gyro, gyroRank);
    bool ok = first != PhotoPassResult::kFailed;
    if (first == PhotoPassResult::kWrittenLevelNext)
        ok = stitchJPEGFile(staged, staged, width, height, false, nullptr, 0, gyro, 3) != PhotoPassResult::kFailed;
    return ok && output.commit();
}

void exportAndCheck(const char* path)
{
    GLuint texture = 0;
    float textureSize[2] = {0, 0};
    texture = createTextureWithJPEG(path, textureSize);
    if (texture == 0)
        return;
    glDeleteTextures(1, &texture);
    if (!(textureSize[0] >= 1 && textureSize[1] >= 1))
        fuzz::fail("texture size");

    const jpeg_decompress_struct info = JPEGUtils::readImageInfoFromJPEG(path);
    const int width = std::min(static_cast<int>(info.image_width), 128);
    const int height = std::min(static_cast<int>(info.image_height), 64);
    if (width <= 0 || height <= 0)
        return;
    const std::string destination = fuzz::scratchFolder() + "/export.jpg";
    if (!exportPhoto(path, width, height, destination))
        return;
    // The export is finished: exporting it again neither stitches nor
    // levels it once more.
    const UlvoEXIFExtension exported = readUlvoEXIFExtension(nullptr, destination.c_str());
    if (exported.sceneType != 0 || exported.gyroBytes != 0) {
        std::fprintf(stderr, "fuzz: the export reads SceneType %d and a gyro matrix of %d bytes\n",
                     exported.sceneType, exported.gyroBytes);
        fuzz::fail("the export still carries a camera marker");
    }
    std::remove(destination.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The export's LUT scratch folders go below the home folder.
    setenv("HOME", fuzz::scratchFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::needGL();
    const char* path = fuzz::inputPath(data, size);
    std::uint8_t gyro[64];
    const UlvoEXIFExtension markers = readUlvoEXIFExtension(gyro, path);
    if (markers.gyroBytes != 0 && markers.gyroBytes != 36 && markers.gyroBytes != 64)
        fuzz::fail("gyro size");
    EXIFHeader header;
    IFDEntryList ifd0, exif;
    if (EXIFHeaderReadFromFile(&header, &ifd0, &exif, path) &&
        (header.segmentEnd > static_cast<long>(size) || ifd0.numberOfEntries != static_cast<int>(ifd0.entries.size())))
        fuzz::fail("Exif segment");
    std::int32_t matrix[9];
    if (const int found = readGyroMatrixFromJPEG(matrix, path); found != 0 && found != 36)
        fuzz::fail("gyro matrix size");
    char* payload = nullptr;
    if (const int trailer = readUlvoTrailer(&payload, path); trailer < 0 || static_cast<std::size_t>(trailer) > size)
        fuzz::fail("trailer size");
    std::free(payload);

    const long offset = getLUTOffsetInJPEG(path);
    if (offset >= 0) {
        if (static_cast<std::size_t>(offset) + 4 + 64 > size)
            fuzz::fail("LUT block outside the file");
        const std::string& folder = fuzz::scratchFolder();
        if (extractLUTFiles(folder.c_str(), path, static_cast<std::uint64_t>(offset),
                            size - 4 - static_cast<std::size_t>(offset)) == kLUTExtractOK)
            for (const char* name : kLUTBlockEntryNames)
                std::remove((folder + "/" + name).c_str());
    }
    exportAndCheck(path);
    return 0;
}
