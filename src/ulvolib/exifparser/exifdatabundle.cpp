/*
 * Reads a photo's Exif data once, in the constructor, into an Exiv2 image held by
 * EXIFDataBundleImpl, and answers typed queries from that in-memory data. Every getter goes
 * through component, which finds the key, checks the component index and runs a reader under
 * guardExiv2, so any miss or Exiv2 error yields a value-initialised result. The rational getters
 * share rational, and the helpers in the unnamed namespace turn a fraction into a float or a text.
 */
#include "ulvolib/exifparser/exifdatabundle.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "ulvolib/exifparser/exiv2guard.h"

#include <charconv>
#include <cstdlib>
#include <optional>

using namespace exifparser_detail;

using Fraction = std::pair<std::int32_t, std::int32_t>;

class EXIFDataBundleImpl {
public:
    virtual ~EXIFDataBundleImpl() = default;

    // Runs read on component n of the key's datum; the empty result when
    // there is no image, the key is not valid or absent, or n is out of range.
    template <typename Read>
    std::invoke_result_t<Read&, const Exiv2::Exifdatum&> component(const char* function, const char* key, int n,
                                                                   Read&& read) const
    {
        // Checked before io() is called, so a bundle whose open failed answers every query with
        // the empty result.
        if (_image.get() == nullptr || key == nullptr || n < 0)
            return {};
        const std::string path = _image->io().path();
        return guardExiv2(function, path.c_str(), [&]() -> std::invoke_result_t<Read&, const Exiv2::Exifdatum&> {
            const Exiv2::ExifData& exif = _image->exifData();
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            // count() bounds n, so toRational(n) or toLong(n) never reads past the stored
            // components.
            if (it == exif.end() || n >= it->count())
                return {};
            return read(*it);
        });
    }

    std::optional<Fraction> rational(const char* function, const char* key, int n) const
    {
        // nullopt marks a missing component; each caller chooses what to return for it.
        return component(function, key, n, [n](const Exiv2::Exifdatum& datum) -> std::optional<Fraction> {
            const Exiv2::Rational r = datum.toRational(n);
            return Fraction(r.first, r.second);
        });
    }

    // Null when the path was null or Exiv2 could not open or read the file; isOpen tests it.
    Exiv2::Image::AutoPtr _image;
};

namespace {

float quotient(std::optional<Fraction> r)
{
    // Example: 1/250 gives 0.004f; a missing fraction or 5/0 gives 0.
    return r && r->second != 0 ? static_cast<float>(r->first) / static_cast<float>(r->second) : 0.0f;
}

std::string decimalText(std::int64_t numerator, std::int64_t denominator)
{
    if (numerator == 0 || denominator == 0)
        return "0";
    // The sign comes from the operands and then the magnitudes are divided: (-10, 3) gives
    // "-3.3333333".
    const bool negative = (numerator < 0) != (denominator < 0);
    const float magnitude = static_cast<float>(std::llabs(numerator)) / static_cast<float>(std::llabs(denominator));
    char text[64];
    // Fixed notation without a precision writes the shortest digits that read back as the same
    // float.
    const auto [end, error] = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed);
    if (error != std::errc())
        return "0";
    return (negative ? "-" : "") + std::string(text, end);
}

// a / b rounded half up, for positive a and b.
std::int64_t roundedQuotient(std::int64_t a, std::int64_t b)
{
    // Example: a = 5, b = 2 gives 12 / 4 = 3, so 2.5 rounds up to 3.
    return (2 * a + b) / (2 * b);
}

std::string exposureText(std::int64_t numerator, std::int64_t denominator)
{
    if (numerator == 0)
        return "0";
    if (denominator == 0 || denominator == 1)
        return std::to_string(numerator);
    // Example: (-1, 250) becomes "-" followed by the text of (1, 250), giving "-1/250".
    if ((numerator < 0) != (denominator < 0))
        return "-" + exposureText(std::llabs(numerator), std::llabs(denominator));
    numerator = std::llabs(numerator);
    denominator = std::llabs(denominator);
    if (numerator < denominator) {
        // Example: (1, 250) gives roundedQuotient(250, 1) = 501 / 2 = 250, so "1/250"; (3, 4)
        // gives (8 + 3) / 6 = 1, so "1".
        const std::int64_t n = roundedQuotient(denominator, numerator);
        return n == 1 ? "1" : "1/" + std::to_string(n);
    }
    // Example: (10, 3) gives (20 + 3) / 6 = 3, so "3".
    return std::to_string(roundedQuotient(numerator, denominator));
}

} // namespace

EXIFDataBundle::EXIFDataBundle(const char* path)
    : impl(new EXIFDataBundleImpl())
{
    if (path == nullptr)
        return;
    // An Exiv2 error in the open or the read leaves _image null; release hands the image to _image
    // only after readMetadata has succeeded.
    impl->_image.reset(guardExiv2("EXIFDataBundle", path, [&]() -> Exiv2::Image* {
        Exiv2::Image::AutoPtr image = openImageFile(path);
        image->readMetadata();
        return image.release();
    }));
}

EXIFDataBundle::~EXIFDataBundle()
{
    delete impl;
}

bool EXIFDataBundle::isOpen() const
{
    return impl->_image.get() != nullptr;
}

float EXIFDataBundle::getGPSCoordinate(const char* key) const
{
    // Example: components 35/1, 30/1 and 36/1 give 35 + 0.5 + 0.01 = 35.51.
    const float degrees = quotient(impl->rational("getGPSCoordinate", key, 0));
    const float minutes = quotient(impl->rational("getGPSCoordinate", key, 1));
    const float seconds = quotient(impl->rational("getGPSCoordinate", key, 2));
    return degrees + minutes / 60.0f + seconds / 3600.0f;
}

long EXIFDataBundle::getLong(const char* key, int n) const
{
    return impl->component("getLong", key, n, [n](const Exiv2::Exifdatum& datum) { return datum.toLong(n); });
}

long EXIFDataBundle::getInteger(const char* key, int n) const
{
    return getLong(key, n);
}

std::pair<std::int32_t, std::int32_t> EXIFDataBundle::getRational(const char* key, int n) const
{
    // A missing component and a stored 0/0 both give (0, 0).
    return impl->rational("getRational", key, n).value_or(Fraction(0, 0));
}

float EXIFDataBundle::getRationalValue(const char* key, int n) const
{
    return quotient(impl->rational("getRationalValue", key, n));
}

std::string EXIFDataBundle::getRationalText(const char* key, int n) const
{
    const std::optional<Fraction> r = impl->rational("getRationalText", key, n);
    // A missing component gives an empty text, while a stored 0/0 gives "0/0".
    return r ? std::to_string(r->first) + "/" + std::to_string(r->second) : std::string();
}

std::string EXIFDataBundle::getDecimalText(const char* key, int n) const
{
    const std::optional<Fraction> r = impl->rational("getDecimalText", key, n);
    return r ? decimalText(r->first, r->second) : std::string();
}

std::string EXIFDataBundle::getExposureText(const char* key, int n) const
{
    const std::optional<Fraction> r = impl->rational("getExposureText", key, n);
    return r ? exposureText(r->first, r->second) : std::string();
}

std::string EXIFDataBundle::getString(const char* key, int n) const
{
    return impl->component("getString", key, n, [n](const Exiv2::Exifdatum& datum) { return datum.toString(n); });
}

#pragma GCC diagnostic pop
