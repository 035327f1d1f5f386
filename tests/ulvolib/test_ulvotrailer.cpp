// The gyro trailer: what the readers take from a file's end, that they
// never change the file (an appended LUT stays where it is), and that
// appending goes through a copy.

#include "ulvolib/exifparser/ulvotrailer.h"

#include "camgen/camera_photo.h"
#include "platform/win32/trace.h"
#include "support/permissions.h"
#include "support/tempdir.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/exifparser/exifsegmentreader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using testsupport::TempDir;

namespace {

// kExifGyro goes into the photo's UserComment; kTrailerGyro differs from it in every element, so
// each case can tell which source a reader used.
const std::array<float, 9> kExifGyro = {1, 0, 0, 0, 0.5f, -0.5f, 0, 0.25f, 2};
const std::array<float, 9> kTrailerGyro = {-1, 2, -3, 4, -5, 6, -7, 8, -9};

// Writes the low 32 bits of v little-endian; casting through uint64 turns a negative size such as
// -36 into its two's-complement bytes, so cases can declare sizes no valid trailer has.
std::string le32(std::int64_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// The floats' bytes in host order, 36 of them, as the trailer payload carries them.
std::string floatBytes(const std::array<float, 9>& m)
{
    return std::string(reinterpret_cast<const char*>(m.data()), 36);
}

// Payload, then its declared size in four little-endian bytes, then the seven-byte "UlvO360"
// marker, so 11 bytes follow the payload; the declared size need not match the payload, which
// several cases rely on.
std::string trailer(const std::string& payload, std::int64_t size)
{
    return payload + le32(size) + "UlvO360";
}

// A small camera photo whose UserComment holds kExifGyro, optionally with an appended LUT block.
std::string cameraPhoto(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& lut = {})
{
    camgen::RGBAImage frame;
    frame.width = 64;
    frame.height = 32;
    frame.pixels.assign(64 * 32 * 4, 0x80);
    camgen::CameraPhotoMarkers markers;
    // FileSource is set non-zero only when a LUT block is appended.
    markers.fileSource = lut.empty() ? 0 : 1;
    markers.userComment = camgen::gyroUserComment(kExifGyro);
    const std::string path = dir.file(name);
    // EXPECT, not ASSERT, because gtest's ASSERT macros need a void function.
    EXPECT_TRUE(camgen::writeCameraPhoto(path, frame, markers, lut));
    return path;
}

// Runs every reader on the file.
void readAll(const std::string& path)
{
    char* payload = nullptr;
    // A positive return means the reader allocated payload for the caller, who frees it with
    // free().
    if (readUlvoTrailer(&payload, path.c_str()) > 0)
        std::free(payload);
    std::int32_t words[9];
    // Keeps anything these readers print out of the test log; the results are discarded because
    // callers check only the file afterwards.
    testing::internal::CaptureStdout();
    (void)readGyroMatrixFromJPEG(words, path.c_str());
    (void)readGyroMatrixFromJPEG(nullptr, path.c_str());
    (void)readSceneTypeFromJPEG(path.c_str());
    testing::internal::GetCapturedStdout();
    EXIFHeader header;
    (void)EXIFHeaderReadFromFile(&header, nullptr, nullptr, path.c_str());
}

} // namespace

TEST(UlvoTrailer, ReadersTakeOnlySoundTrailersAndNeverChangeTheFile)
{
    TempDir dir("trailer");
    ulvo::ScopedTraceCapture quiet;
    // A photo without a LUT; every case below builds its file from these bytes.
    const std::string photo = testsupport::readFile(cameraPhoto(dir, "source.jpg"));
    ASSERT_FALSE(photo.empty());
    const std::string trailerGyro = floatBytes(kTrailerGyro);
    const std::int64_t photoSize = static_cast<std::int64_t>(photo.size());

    // Expectations drawn from the cases: a trailer counts only with a positive size that fits
    // before the size field (photoSize + 37 is one past photo plus a 36-byte payload), and the
    // gyro reader uses the trailer only when its payload is 36 bytes, otherwise falling back to
    // the Exif matrix, or returning 0 when there is no image.
    struct Case {
        const char* name;
        std::string bytes;
        int trailerSize;                // readUlvoTrailer
        int gyroSize;                   // readGyroMatrixFromJPEG
        const std::array<float, 9>* gyro; // the matrix it gives
    } cases[] = {
        {"no trailer", photo, 0, 36, &kExifGyro},
        {"gyro trailer", photo + trailer(trailerGyro, 36), 36, 36, &kTrailerGyro},
        {"empty payload", photo + trailer("", 0), 0, 36, &kExifGyro},
        {"negative size", photo + trailer(trailerGyro, -36), 0, 36, &kExifGyro},
        {"size past the start", photo + trailer(trailerGyro, photoSize + 37), 0, 36, &kExifGyro},
        {"size of the whole file", photo + trailer("", photoSize), static_cast<int>(photoSize), 36, &kExifGyro},
        {"8-byte payload", photo + trailer("12345678", 8), 8, 36, &kExifGyro},
        {"100-byte payload", photo + trailer(std::string(100, 'p'), 100), 100, 36, &kExifGyro},
        {"trailer text only", "UlvO360", 0, 0, nullptr},
        {"trailer of a non-image", trailer(trailerGyro, 36), 36, 36, &kTrailerGyro},
        {"no image, no trailer", std::string(300, 'x'), 0, 0, nullptr},
        {"empty file", "", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, so no earlier case can leak into a later one.
        const std::string path = dir.file("photo.jpg");
        testsupport::writeFile(path, c.bytes);

        char* payload = nullptr;
        EXPECT_EQ(readUlvoTrailer(&payload, path.c_str()), c.trailerSize);
        if (c.trailerSize > 0) {
            ASSERT_NE(payload, nullptr);
            // The last trailerSize + 11 bytes; dropping the 11-byte size and marker leaves the
            // expected payload, for example 47 bytes trimmed to 36 for the gyro trailer.
            const std::string tail = c.bytes.substr(c.bytes.size() - 11 - static_cast<size_t>(c.trailerSize));
            EXPECT_EQ(std::string(payload, static_cast<size_t>(c.trailerSize)), tail.substr(0, tail.size() - 11));
            std::free(payload);
        }
        // A null destination still reports the payload size.
        EXPECT_EQ(readUlvoTrailer(nullptr, path.c_str()), c.trailerSize) << "the size alone";
        // A given buffer is filled only when the payload fits.
        char buffer[37];
        // '#' fill shows any write; the 37th byte sits just past the limit of 36 and must stay
        // untouched.
        std::memset(buffer, '#', sizeof buffer);
        char* given = buffer;
        // The third argument caps the payload: a 100-byte payload returns 0 and leaves the buffer
        // unwritten, as checked below.
        EXPECT_EQ(readUlvoTrailer(&given, path.c_str(), 36), c.trailerSize <= 36 ? c.trailerSize : 0);
        EXPECT_EQ(buffer[36], '#');
        if (c.trailerSize > 36) {
            EXPECT_EQ(std::string(buffer, 36), std::string(36, '#'));
        }

        std::array<float, 9> gyro;
        // 99 marks unwritten elements; it is checked only when a matrix is expected.
        gyro.fill(99);
        testing::internal::CaptureStdout();
        // The reader fills nine 32-bit words, so comparing the floats checks the exact bit
        // patterns.
        EXPECT_EQ(readGyroMatrixFromJPEG(reinterpret_cast<std::int32_t*>(gyro.data()), path.c_str()), c.gyroSize);
        EXPECT_EQ(readGyroMatrixFromJPEG(nullptr, path.c_str()), c.gyroSize) << "and again";
        testing::internal::GetCapturedStdout();
        if (c.gyro != nullptr) {
            EXPECT_EQ(gyro, *c.gyro);
        }
        readAll(path);
        // Byte-for-byte comparison after every reader has run, including repeated and
        // null-destination calls.
        EXPECT_EQ(testsupport::readFile(path), c.bytes) << "no reader changes the file";
    }
}

TEST(UlvoTrailer, AnAppendedLUTStaysWhereItIs)
{
    TempDir dir("trailer");
    // The i * 7 pattern wraps past 255, so the LUT bytes vary and a shifted or truncated block
    // would show.
    std::vector<std::uint8_t> lut(64 + 500);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<std::uint8_t>(i * 7);
    const std::string path = cameraPhoto(dir, "camera.jpg", lut);
    const std::string before = testsupport::readFile(path);
    // Taken before any reader runs, then compared after all of them.
    const long lutOffset = getLUTOffsetInJPEG(path.c_str());
    ASSERT_GT(lutOffset, 0);

    std::array<float, 9> gyro{};
    testing::internal::CaptureStdout();
    // The LUT is appended without a "UlvO360" trailer, so the matrix comes from Exif.
    EXPECT_EQ(readGyroMatrixFromJPEG(reinterpret_cast<std::int32_t*>(gyro.data()), path.c_str()), 36);
    EXPECT_EQ(readGyroMatrixFromJPEG(nullptr, path.c_str()), 36);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gyro, kExifGyro);
    readAll(path);
    EXPECT_EQ(getLUTOffsetInJPEG(path.c_str()), lutOffset);
    EXPECT_EQ(testsupport::readFile(path), before);

    // A read-only photo is read all the same.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    testsupport::ScopedPermissionChecks checks;
    gyro.fill(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readGyroMatrixFromJPEG(reinterpret_cast<std::int32_t*>(gyro.data()), path.c_str()), 36);
    // 1 is the SceneType the photo's markers carry by default.
    EXPECT_EQ(readSceneTypeFromJPEG(path.c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gyro, kExifGyro);
}

TEST(UlvoTrailer, AppendingGoesThroughACopy)
{
    TempDir dir("trailer");
    ulvo::ScopedTraceCapture quiet;
    const std::string path = cameraPhoto(dir, "photo.jpg");
    // An unusual mode that the copy-based append must carry over to the result.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string original = testsupport::readFile(path);
    const std::string matrix = floatBytes(kTrailerGyro);

    ASSERT_TRUE(appendUlvoTrailer(path.c_str(), matrix.data(), 36));
    // Exactly one trailer is appended and the original bytes stay in front of it.
    EXPECT_EQ(testsupport::readFile(path), original + trailer(matrix, 36));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the file keeps its permissions";
    std::array<float, 9> gyro{};
    EXPECT_EQ(readGyroMatrixFromJPEG(reinterpret_cast<std::int32_t*>(gyro.data()), path.c_str()), 36);
    EXPECT_EQ(gyro, kTrailerGyro);

    // Through a link: the link stays and its target gets the trailer.
    const std::string link = dir.file("link.jpg");
    std::filesystem::create_symlink(path, link);
    ASSERT_TRUE(appendUlvoTrailer(link.c_str(), "abc", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The reader sees only the newest trailer at the end, so 3 shows the target itself was
    // appended to.
    EXPECT_EQ(readUlvoTrailer(nullptr, path.c_str()), 3);

    // Refused: nothing changes.
    const std::string now = testsupport::readFile(path);
    // A zero size is one the readers treat as no trailer, so appending it is refused.
    EXPECT_FALSE(appendUlvoTrailer(path.c_str(), "", 0)) << "an empty payload could not be read back";
    EXPECT_FALSE(appendUlvoTrailer(path.c_str(), "x", -1));
    EXPECT_FALSE(appendUlvoTrailer(path.c_str(), nullptr, 4));
    EXPECT_FALSE(appendUlvoTrailer(nullptr, "x", 1));
    EXPECT_FALSE(appendUlvoTrailer(dir.file("missing.jpg").c_str(), "x", 1));
    // A failed append must not create the file it was given.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.jpg")));
    EXPECT_FALSE(appendUlvoTrailer(dir.path().c_str(), "x", 1)) << "a folder";
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        testsupport::ScopedPermissionChecks checks;
        EXPECT_FALSE(appendUlvoTrailer(path.c_str(), "x", 1)) << "a read-only file stays as it is";
    }
    EXPECT_EQ(testsupport::readFile(path), now);
    // Counts entries in the folder: photo.jpg and link.jpg make 2, and any staged copy left behind
    // would raise it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2u) << "no staged copy is left behind";
}
