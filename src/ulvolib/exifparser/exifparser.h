#pragma once
// Camera file metadata: the camera's Exif markers of a photo, its gyro
// matrix and appended LUT block, and the metadata of an exported photo
// (the source's Exif and a GPano XMP packet). Exiv2 does the Exif work; its
// errors never leave these functions: they are traced and returned as failure.

#include <cstdint>

// What a camera photo's markers say. All zero for a photo that is no camera photo.
struct UlvoEXIFExtension {
    std::int32_t gyroBytes = 0;   // 0, 36 or 64: size of the gyro matrix from UserComment
    std::int32_t sceneType = 0;   // non-zero: still two fisheye halves
    std::uint8_t lutEmbedded = 0; // FileSource non-zero: a LUT block is appended
};

// gyroBuf is null or at least 64 bytes; it receives the UserComment bytes
// when the photo is a camera photo whose UserComment holds 36 or 64 bytes.
UlvoEXIFExtension readUlvoEXIFExtension(void* gyroBuf, const char* path);

// File offset of the appended LUT block, or -1 when the file carries none
// that fits: the last four bytes (little-endian L) must give 64 <= L and
// leave at least one byte of JPEG before the block.
long getLUTOffsetInJPEG(const char* path);

// An opened image whose metadata has been read; null when Exiv2 cannot open
// or read the file.
struct EXIFImageHandle;
[[nodiscard]] EXIFImageHandle* openEXIFImage(const char* path);
void releaseEXIFImage(EXIFImageHandle* handle);

// Gives destPath the source's Exif data (without the IFD1 thumbnail) and the
// GPano XMP packet, and writes its metadata. False (traced) when a handle or
// path is null or Exiv2 fails. Exiv2 writes the file: a write that falls
// short at its flush or close goes unreported, so an export uses the
// in-memory form below.
[[nodiscard]] bool writeGPanoXMP(const char* destPath, EXIFImageHandle* source);

// An image read whole into memory: writeGPanoXMPToImage and writeEXIFMetadata then
// change only that copy, and writeEXIFImageToFile stores it, every byte
// checked. Null when the file cannot be read or is no image.
[[nodiscard]] EXIFImageHandle* openEXIFImageInMemory(const char* path);
[[nodiscard]] bool writeGPanoXMPToImage(EXIFImageHandle* dest, EXIFImageHandle* source);
// Replaces the file's content with the in-memory image, in place (the file
// keeps its identity); 0, or the errno value of the open, write or close
// that failed (the file is then damaged).
[[nodiscard]] int writeEXIFImageToFile(EXIFImageHandle* handle, const char* path);
// What the handle's metadata says as last written: it is read again from
// the image, so changes not yet written are dropped.
UlvoEXIFExtension readUlvoEXIFExtension(EXIFImageHandle* handle);

// The marker changes act on the handle's metadata in memory, on every entry
// of the marker's tag number whatever IFD holds it (as the reader takes
// them); writeEXIFMetadata stores them (the XMP packet stays byte for byte
// as it was read). A null handle or an Exiv2 error returns false; an absent
// tag is left alone (true).
[[nodiscard]] bool resetEXIFFileSource(EXIFImageHandle* handle);
[[nodiscard]] bool resetEXIFSceneType(EXIFImageHandle* handle);
[[nodiscard]] bool eraseEXIFUserComment(EXIFImageHandle* handle);
[[nodiscard]] bool writeEXIFMetadata(EXIFImageHandle* handle);
