#pragma once
// A trailer at the end of a file that caches a payload (the gyro matrix):
// the payload, its size S as 32-bit little-endian, then the seven letters
// "UlvO360". Readers never change the file.

#include <cstdint>

// The trailer's payload size S, or 0 when the file does not end with a
// trailer whose size fits (0 < S <= file size - 11). With *payload null, a
// buffer of S bytes is made with malloc and handed over (the caller frees
// it); with *payload given, it is a buffer of capacity bytes and is filled
// only when S <= capacity (0 otherwise). A null payload asks for S only.
[[nodiscard]] int readUlvoTrailer(char** payload, const char* path, int capacity = 0);

// Appends payload (size bytes, at least 1), its size and the trailer text to
// the file, through a copy that replaces it, so a failure leaves the file as
// it was. False on failure.
[[nodiscard]] bool appendUlvoTrailer(const char* path, const void* payload, int size);

// The photo's 3 x 3 gyro matrix as nine 32-bit words (the bit patterns of
// little-endian floats): from a 36-byte trailer when there is one, else from
// a 36-byte UserComment of the Exif segment. Returns 36 when found (out,
// when given, holds the nine words), 0 otherwise. The file is only read.
[[nodiscard]] int readGyroMatrixFromJPEG(std::int32_t* out, const char* path);
