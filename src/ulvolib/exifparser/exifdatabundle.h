#pragma once
// Typed getters over a photo's Exif data, keyed by Exiv2 key texts such as
// "Exif.Photo.ExposureTime", with a component index n where a tag holds
// several. A missing file, key, component or value gives zero, (0, 0) or an
// empty text; no Exiv2 error leaves the class.

#include <cstdint>
#include <string>
#include <utility>

class EXIFDataBundleImpl;

class EXIFDataBundle {
public:
    // Opens the file and reads its metadata; isOpen() tells whether that worked.
    explicit EXIFDataBundle(const char* path);
    virtual ~EXIFDataBundle();
    EXIFDataBundle(const EXIFDataBundle&) = delete;
    EXIFDataBundle& operator=(const EXIFDataBundle&) = delete;

    [[nodiscard]] bool isOpen() const;

    // Degrees + minutes / 60 + seconds / 3600 from rational components 0, 1
    // and 2 (a component with a zero denominator, or a missing one, counts 0).
    [[nodiscard]] float getGPSCoordinate(const char* key) const;
    [[nodiscard]] long getLong(const char* key, int n = 0) const;
    [[nodiscard]] long getInteger(const char* key, int n = 0) const;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> getRational(const char* key, int n = 0) const;
    // numerator / denominator; 0 for a zero denominator.
    [[nodiscard]] float getRationalValue(const char* key, int n = 0) const;
    // "numerator/denominator".
    [[nodiscard]] std::string getRationalText(const char* key, int n = 0) const;
    // The quotient as a decimal ("0.004", "-3.3333333"); "0" for a zero
    // numerator or denominator.
    [[nodiscard]] std::string getDecimalText(const char* key, int n = 0) const;
    // An exposure time as people write it: "1/250" for times below a
    // second (1/N with N rounded half up, "1" when N is 1), the quotient
    // rounded half up above; the numerator alone for a denominator of 0 or
    // 1; a negative value is the text of its magnitude after "-".
    [[nodiscard]] std::string getExposureText(const char* key, int n = 0) const;
    [[nodiscard]] std::string getString(const char* key, int n = 0) const;

private:
    EXIFDataBundleImpl* impl;
};
