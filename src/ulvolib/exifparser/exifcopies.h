#pragma once
// Whole-Exif copies from one photo to another with one marker changed, and
// the GPano packet written into a photo in place. Each writes through a
// copy of the target that replaces it only on success, so a failure leaves
// the target as it was; each returns false (traced) on failure.

// Gives dest the source's Exif data with "Exif.Photo.SceneType", when
// present, set to 0. The destination keeps its pixels and its other
// metadata (XMP byte for byte, IPTC, comment). A source without Exif data
// changes nothing (true).
[[nodiscard]] bool copyEXIFResettingSceneType(const char* destPath, const char* sourcePath);
// The same with "Exif.Photo.FileSource" set to the unsigned 32-bit value
// 1493172224, added when absent.
[[nodiscard]] bool copyEXIFSettingFileSource(const char* destPath, const char* sourcePath);

// Gives the photo at path the GPano XMP packet of an exported photo, made
// from its own metadata. False when the file is no image or cannot be written.
[[nodiscard]] bool writeGPanoXMPInPlace(const char* path);
