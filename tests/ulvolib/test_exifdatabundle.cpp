// Typed Exif getters: the rational text forms as a table over values
// written exactly by Exiv2, GPS coordinates against exiftool -n, and the
// empty results of missing files, keys and components.

#include "ulvolib/exifparser/exifdatabundle.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/tempdir.h"
#include "ulvolib/jpegutils.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdlib>

using namespace jpegtest;
using testsupport::TempDir;

namespace {

// These two keys are picked for their value types: one holds unsigned rationals, the other signed
// ones.
constexpr const char* kUnsigned = "Exif.Image.ReferenceBlackWhite"; // unsigned rationals
constexpr const char* kSigned = "Exif.Photo.ExposureBiasValue";     // signed rationals

// Writes a 16 x 8 JPEG, then uses Exiv2 to give it Exif whose rationals are read from text. This
// keeps every component exact, including zero denominators and a minus sign in the denominator.
std::string photoWithRationals(const TempDir& dir)
{
    const std::string path = dir.file("rationals.jpg");
    const Pixels px = pattern(16, 8);
    EXPECT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, px.data(), 16, 8));
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    Exiv2::ExifData exif;
    Exiv2::URationalValue u;
    // Eleven components, indexed 0 to 10 as in the table of RationalTexts.
    u.read("1/250 10/3 2/3 0/7 9/0 1/1 5/5 250/1 3/4 2/5 7/2");
    exif.add(Exiv2::ExifKey(kUnsigned), &u);
    Exiv2::RationalValue s;
    // Seven components, indexed 0 to 6.
    s.read("-1/250 -10/3 -2/3 3/-4 0/-5 -7/0 -7/1");
    exif.add(Exiv2::ExifKey(kSigned), &s);
    exif["Exif.Image.Make"] = "ULVO";
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(400);
    Exiv2::URationalValue latitude, longitude, altitude;
    latitude.read("48/1 51/1 2960/100");
    longitude.read("2/1 1757/100 0/1");
    altitude.read("35/1 30/0 10/1"); // a zero denominator counts 0
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
    // Under a GPS key, these three degree, minute and second parts test a coordinate with a
    // zero-denominator part.
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSDestLatitude"), &altitude);
    image->setExifData(exif);
    // The Exif given to the image reaches the file only when writeMetadata runs.
    image->writeMetadata();
    return path;
}

} // namespace

TEST(EXIFDataBundle, RationalTexts)
{
    TempDir dir("bundle");
    const std::string path = photoWithRationals(dir);
    const EXIFDataBundle bundle(path.c_str());
    ASSERT_TRUE(bundle.isOpen());

    // The exposure text, as the rows expect, is the rounded value when it is 1 or more, and "1/"
    // plus the rounded reciprocal below 1. For example, 2/3 gives a reciprocal of 1.5, which
    // rounds to 2, so the text is "1/2". A reciprocal that rounds to 1 gives "1". A zero
    // denominator gives the numerator.
    const struct Case {
        const char* key;
        int n;
        const char* rational;
        const char* decimal;
        const char* exposure;
        float value;
    } cases[] = {
        {kUnsigned, 0, "1/250", "0.004", "1/250", 0.004f},
        {kUnsigned, 1, "10/3", "3.3333333", "3", 10.0f / 3},
        {kUnsigned, 2, "2/3", "0.6666667", "1/2", 2.0f / 3}, // 3/2 = 1.5 rounds up
        {kUnsigned, 3, "0/7", "0", "0", 0},
        {kUnsigned, 4, "9/0", "0", "9", 0}, // no division by zero
        {kUnsigned, 5, "1/1", "1", "1", 1},
        {kUnsigned, 6, "5/5", "1", "1", 1},
        {kUnsigned, 7, "250/1", "250", "250", 250},
        {kUnsigned, 8, "3/4", "0.75", "1", 0.75f}, // 4/3 rounds to 1
        {kUnsigned, 9, "2/5", "0.4", "1/3", 0.4f},  // 2.5 rounds up
        {kUnsigned, 10, "7/2", "3.5", "4", 3.5f},
        {kSigned, 0, "-1/250", "-0.004", "-1/250", -0.004f},
        {kSigned, 1, "-10/3", "-3.3333333", "-3", -10.0f / 3},
        {kSigned, 2, "-2/3", "-0.6666667", "-1/2", -2.0f / 3},
        {kSigned, 3, "3/-4", "-0.75", "-1", -0.75f},
        {kSigned, 4, "0/-5", "0", "0", 0},
        {kSigned, 5, "-7/0", "0", "-7", 0},
        {kSigned, 6, "-7/1", "-7", "-7", -7},
        // Missing key, component past the count, negative index, invalid key.
        {kUnsigned, 11, "", "", "", 0},
        {kUnsigned, -1, "", "", "", 0},
        {"Exif.Photo.FNumber", 0, "", "", "", 0},
        {"no key at all", 0, "", "", "", 0},
    };
    // The invalid-key rows produce trace output, which this captures.
    ulvo::ScopedTraceCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " [" << c.n << "]");
        EXPECT_EQ(bundle.getRationalText(c.key, c.n), c.rational);
        EXPECT_EQ(bundle.getDecimalText(c.key, c.n), c.decimal);
        EXPECT_EQ(bundle.getExposureText(c.key, c.n), c.exposure);
        EXPECT_FLOAT_EQ(bundle.getRationalValue(c.key, c.n), c.value);
    }
    // getRational gives the pair as stored, with the sign left in the denominator.
    EXPECT_EQ(bundle.getRational(kSigned, 3), std::make_pair(3, -4));
    // A component past the count gives (0, 0).
    EXPECT_EQ(bundle.getRational(kSigned, 9), std::make_pair(0, 0));
}

TEST(EXIFDataBundle, GPSAgreesWithExiftool)
{
    TempDir dir("bundle");
    const std::string path = photoWithRationals(dir);
    const EXIFDataBundle bundle(path.c_str());
    for (const char* tag : {"GPSLatitude", "GPSLongitude"}) {
        SCOPED_TRACE(tag);
        // exiftool -n prints decimal degrees, which the getter must match within 1e-5.
        const std::string text = testsupport::runCommand("exiftool -n -s3 -GPS:" + std::string(tag) + " " + q(path));
        ASSERT_FALSE(text.empty());
        const double expected = std::strtod(text.c_str(), nullptr);
        EXPECT_NEAR(bundle.getGPSCoordinate(("Exif.GPSInfo." + std::string(tag)).c_str()), expected, 1e-5);
    }
    // The degrees are 35, the zero-denominator minutes count 0, and the 10 seconds add 10/3600.
    EXPECT_FLOAT_EQ(bundle.getGPSCoordinate("Exif.GPSInfo.GPSDestLatitude"), 35.0f + 10.0f / 3600);
    // Any three-part rational key works here. The parts are degrees, minutes/60 and seconds/3600,
    // and each keeps its own sign: -1/250, -10/3 and -2/3.
    EXPECT_FLOAT_EQ(bundle.getGPSCoordinate(kSigned), -1.0f / 250 - 10.0f / 3 / 60 - 2.0f / 3 / 3600);
    // A key the file does not have gives 0.
    EXPECT_EQ(bundle.getGPSCoordinate("Exif.GPSInfo.GPSAltitude"), 0.0f);
}

TEST(EXIFDataBundle, OtherGettersAndMissingFiles)
{
    TempDir dir("bundle");
    const std::string path = photoWithRationals(dir);
    const EXIFDataBundle bundle(path.c_str());
    EXPECT_EQ(bundle.getString("Exif.Image.Make"), "ULVO");
    EXPECT_EQ(bundle.getLong("Exif.Photo.ISOSpeedRatings"), 400);
    EXPECT_EQ(bundle.getInteger("Exif.Photo.ISOSpeedRatings"), 400);
    // ISOSpeedRatings holds one value, so component 1 gives 0.
    EXPECT_EQ(bundle.getLong("Exif.Photo.ISOSpeedRatings", 1), 0);
    EXPECT_EQ(bundle.getString("Exif.Image.Model"), "");

    ulvo::ScopedTraceCapture quiet;
    testsupport::writeFile(dir.file("garbage.jpg"), std::string(100, 'g'));
    // Both a file that is no image and a missing file give a bundle that is not open, and every
    // getter on it returns an empty value.
    for (const std::string& name : {dir.file("garbage.jpg"), dir.file("missing.jpg")}) {
        const EXIFDataBundle none(name.c_str());
        EXPECT_FALSE(none.isOpen());
        EXPECT_EQ(none.getString("Exif.Image.Make"), "");
        EXPECT_EQ(none.getLong("Exif.Photo.ISOSpeedRatings"), 0);
        EXPECT_EQ(none.getRational(kUnsigned), std::make_pair(0, 0));
        EXPECT_EQ(none.getExposureText(kUnsigned), "");
        EXPECT_EQ(none.getGPSCoordinate("Exif.GPSInfo.GPSLatitude"), 0.0f);
    }
    // A null path gives a closed bundle, and a null key on it gives an empty string.
    const EXIFDataBundle null(nullptr);
    EXPECT_FALSE(null.isOpen());
    EXPECT_EQ(null.getString(nullptr), "");
}
