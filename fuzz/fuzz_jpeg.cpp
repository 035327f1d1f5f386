// JPEG decoding: the header, a full decode and the one-eighth decode a
// large photo's texture takes.
#include "fuzzinput.h"
#include "ulvolib/jpegutils.h"

namespace {

// Line callback that counts its calls in the int behind userData. Every call before the last must
// bring a row and an index of zero or more; the final call may bring neither.
void countRow(const jpeg_decompress_struct*, const unsigned char* row, int rowIndex, void* userData, bool isLast)
{
    if (!isLast && (row == nullptr || rowIndex < 0))
        fuzz::fail("row");
    ++*static_cast<int*>(userData);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* path = fuzz::inputPath(data, size);
    const jpeg_decompress_struct header = JPEGUtils::readImageInfoFromJPEG(path);
    // A zero width means the header could not be read, so there is nothing to decode.
    if (header.image_width == 0)
        return 0;
    for (int denom : {1, 8}) {
        int rows = 0;
        bool ok = false;
        const jpeg_decompress_struct record =
            decodeJPEGWithLineCallback(countRow, &rows, GL_RGBA, GL_UNSIGNED_BYTE, 1, denom, path, &ok);
        // A good decode calls back once per output row plus one closing call, so rows must be
        // output_height + 1.
        if (ok && rows != static_cast<int>(record.output_height) + 1)
            fuzz::fail("rows of a decoded image");
    }
    return 0;
}
