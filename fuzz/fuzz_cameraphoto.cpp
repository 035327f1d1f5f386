// A camera photo: its markers, gyro matrix (from the Exif segment or a
// trailer) and appended LUT block, read the way the photo export and the
// file pages read them.
#include "fuzzinput.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/exifparser/exifsegmentreader.h"
#include "ulvolib/exifparser/ulvotrailer.h"
#include "ulvolib/lutextract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
    if (offset < 0)
        return 0;
    if (static_cast<std::size_t>(offset) + 4 + 64 > size)
        fuzz::fail("LUT block outside the file");
    const std::string& folder = fuzz::scratchFolder();
    if (extractLUTFiles(folder.c_str(), path, static_cast<std::uint64_t>(offset),
                        size - 4 - static_cast<std::size_t>(offset)) == kLUTExtractOK)
        for (const char* name : kLUTBlockEntryNames)
            std::remove((folder + "/" + name).c_str());
    return 0;
}
