#pragma once
// JPEG reading and writing over libjpeg(-turbo): header reading, row-by-row
// decoding into a GL texture or a memory buffer, and encoding rows into a
// file in several appends. No library error ends the process: every call
// returns its failure instead.

#include <epoxy/gl.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <string>

// Pixel formats are named by GL format and type; these two translate them.
// 0 means a format the codec cannot handle.
int bytesPerPixelOfGLFormat(GLenum format, GLenum type);
J_COLOR_SPACE jpegColorSpaceOfGLFormat(GLenum format);

namespace JPEGUtils {
// The decompression record after the header has been read (sizes zero when
// the file cannot be opened). Only the record's values are returned; it
// holds no pointers into the released library object. *failure, when given,
// receives why a header could not be read, in words for the user.
jpeg_decompress_struct readImageInfoFromJPEG(const char* path, std::string* failure = nullptr);
} // namespace JPEGUtils

// Called with each decoded row (rows top to bottom), then once more with no
// row and isLast true: rowIndex is the output height after a complete
// decode, -1 when the file could not be opened or decoded.
using JPEGLineCallback = void (*)(const jpeg_decompress_struct* cinfo, const unsigned char* row,
                                  int rowIndex, void* userData, bool isLast);

// Decodes the file row by row. scaleNum/scaleDenom above 0 ask libjpeg for
// a scaled output (it picks the nearest n/8 not below the ratio, at least
// 1/8). *succeeded, when given, tells whether every row was decoded
// without a library error or corrupt data; *failure, when given, why not.
jpeg_decompress_struct decodeJPEGWithLineCallback(JPEGLineCallback callback, void* userData,
                                                  GLenum format, GLenum type, int scaleNum,
                                                  int scaleDenom, const char* path,
                                                  bool* succeeded = nullptr, std::string* failure = nullptr);

// State of createTextureWithJPEG while rows arrive: the texture is filled in
// strips of a quarter of the height.
struct JPEGTextureVariables {
    unsigned char* buffer = nullptr;
    int filledQuaterDataLine = 0;
    GLuint texture = 0;
    int rowStride = 0;
    int width = 0;
    int height = 0;
    int quaterHeight = 0;
    int maxTextureSize = 0; // 0: not checked
    bool failed = false;
};
void onDecodeOneJPEGLineByCreateTextureWithJPEG(const jpeg_decompress_struct* cinfo,
                                                const unsigned char* row, int rowIndex,
                                                void* userData, bool isLast);

// Picks scale factors that bring the image within maxTextureSize: 0/0 when it
// fits already. Returns false when even the smallest scale (1/8) leaves it too big.
[[nodiscard]] bool chooseJPEGTextureScale(int width, int height, int maxTextureSize, int* scaleNum,
                                          int* scaleDenom);

// Decodes the file into a new RGBA texture of the current GL context and
// returns its name, or 0 when the file cannot be read completely (nothing
// partly filled is returned). outSize receives width and height (0, 0 on
// failure); *failure, when given, why it failed, in words for the user.
[[nodiscard]] GLuint createTextureWithJPEG(const char* path, float* outSize, std::string* failure = nullptr);

// Decodes into *buffer, which is (re)allocated with malloc when null or
// smaller than the image; the caller frees it.
jpeg_decompress_struct decodeJPEGToBuffer(void** buffer, unsigned* bufferSize, GLenum format,
                                          GLenum type, const char* path,
                                          bool* succeeded = nullptr);
// Decodes into the caller's buffer of output width x components x height bytes.
jpeg_decompress_struct decodeJPEGIntoBuffer(void* buffer, GLenum format, GLenum type,
                                            const char* path, bool* succeeded = nullptr);

struct JPEGWritingContext;

// Creates the file and starts the encoder; null when that fails. The
// fileError arguments, when given, get the system's error number (errno)
// of a file that could not be created or written, and 0 otherwise.
[[nodiscard]] JPEGWritingContext* openJPEGForWriting(const char* path, GLenum format, GLenum type,
                                                     int quality, int width, int height,
                                                     int* fileError = nullptr);
// What appending rows to a JPEG being written did.
enum class JPEGStrideResult {
    kWantsMore, // the image wants more rows; the context lives on
    kWritten,   // the image is complete and its file closed; the context is freed
    kFailed,    // writing failed: the partial file is removed, the context freed
};
// Writes up to rowCount rows (rowCount-1 first with bottomUp). A null
// context is kFailed.
[[nodiscard]] JPEGStrideResult appendImageStrideToJPEG(JPEGWritingContext* context, const void* rows,
                                                       int rowCount, bool bottomUp, int* fileError = nullptr);
// Ends a write before the image is complete: frees the context and removes
// the partial file. A null context does nothing.
void abortJPEGWriting(JPEGWritingContext* context);
// Writes a whole image, top row first.
[[nodiscard]] bool writeImageToJPEG(const char* path, GLenum format, GLenum type, int quality,
                                    const void* pixels, int width, int height);
