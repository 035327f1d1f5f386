/*
 * Tests the Linux folder helpers and PNG texture upload: mkdirs and ensureDirectoryExists on
 * nested, relative, doubled-separator and UTF-8 paths, the LUT temp folders built under HOME, the
 * LUT and filter folder paths, and createTextureWithPNG in a live GL context. ScopedHome swaps
 * HOME for one scope, so the temp-folder getters see a fresh home, and narrow turns the library's
 * CString results into UTF-8 for comparison. Cases within one test run in order, and some rely on
 * folders that earlier cases made.
 */
#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include "platform/mfc/stringutils.h"
#include "support/glcontext_fixture.h"
#include "support/tempdir.h"
#include "ulvolib/pngutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Points HOME somewhere else for the life of the object.
class ScopedHome {
public:
    // Saves HOME only if it was set; setenv with overwrite 1 replaces any value it had.
    explicit ScopedHome(const std::string& home)
    {
        if (const char* old = std::getenv("HOME"))
            previous_ = old;
        setenv("HOME", home.c_str(), 1);
    }
    // Puts the saved value back, or removes HOME if it was unset before; nested scopes therefore
    // unwind in reverse order, as the slash and bad scopes below rely on.
    ~ScopedHome()
    {
        if (previous_)
            setenv("HOME", previous_->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Stays empty when HOME was not set at construction.
    std::optional<std::string> previous_;
};

std::string narrow(const CString& s)
{
    // Converts the CString's wide text to UTF-8, so it can be compared with std::string paths.
    return WideToUtf8(s.str());
}

} // namespace

TEST(LibraryFolders, MkdirsMakesNestedAbsoluteAndNonAsciiPathsAndConfirmsThem)
{
    TempDir dir("mkdirs");
    ASSERT_TRUE(dir.path().is_absolute());
    const std::string base = dir.path().string();
    testsupport::writeFile(dir.path() / "plain-file", "x");
    // Each level adds 20 or 21 bytes (the UTF-8 letters take two each), about 830 bytes over the
    // 40 levels.
    std::string deep = base; // far past the old 260-character limit
    for (int i = 0; i < 40; ++i)
        deep += "/level-" + std::to_string(i) + "-ünïcödé";
    // result is what mkdirs must return: 0 when the folder exists afterwards, -1 otherwise, and
    // ensureDirectoryExists must give the same answer as a bool. The "already there" case relies
    // on the two cases before it.
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {base + "/a/b/c/", 0},                        // trailing separator
        {base + "/a/b/c/d", 0},                       // the last part too
        {base + "/a/b/c", 0},                         // already there
        {base + "//x//y/", 0},                        // doubled separators
        {base + "/Grüße/日本語/ölçü/", 0},             // UTF-8 names, byte for byte
        {base + "/plain-file/sub/", -1},              // through a file
        {base + "/plain-file", -1},                   // a file, not a folder
        {deep + "/", 0},
        {base + "/" + std::string(300, 'n') + "/", -1}, // a name longer than the file system takes
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mkdirs(c.path.c_str()), c.result) << c.path;
        EXPECT_EQ(ensureDirectoryExists(c.path.c_str()), c.result == 0) << c.path;
        if (c.result == 0) {
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        }
    }
    EXPECT_EQ(mkdirs(nullptr), -1);
    EXPECT_FALSE(ensureDirectoryExists(nullptr));
    // Doubled separators are collapsed, so x/y lands in the ordinary place.
    EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "Grüße" / "日本語" / "ölçü"));

    // Relative paths are made below the working folder.
    const fs::path cwd = fs::current_path();
    // This changes the working folder of the whole process, so it is put back before anything can
    // fail.
    fs::current_path(dir.path());
    EXPECT_EQ(mkdirs("rel/one/two"), 0);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_directory(dir.path() / "rel" / "one" / "two"));
}

TEST(LibraryFolders, TempFoldersLieInTheHomeFolderAndAreMadeByTheGetters)
{
    TempDir dir("home");
    // Neither the home folder nor anything under it exists yet; the getter has to create the whole
    // chain and keep the space and ü intact.
    const std::string home = (dir.path() / "home ü").string(); // not there yet
    ScopedHome scoped(home);
    const struct {
        CString (*make)();
        CString (*get)();
        std::string expected;
    } folders[] = {
        {&makeVideoLUTTempDirectoryPath, &getVideoLUTTempDirectory, home + "/Ulvo360/tmplut/"},
        {&makePhotoLUTTempDirectoryPath, &getPhotoLUTTempDirectory, home + "/Ulvo360/tmplut_pic/"},
    };
    for (const auto& f : folders) {
        // make* only builds the path string; get* builds it and creates the folder, and a later
        // call returns the same path.
        EXPECT_EQ(narrow(f.make()), f.expected);
        EXPECT_FALSE(fs::exists(f.expected)) << "the path maker makes nothing";
        EXPECT_EQ(narrow(f.get()), f.expected) << "the call that makes it";
        EXPECT_TRUE(fs::is_directory(f.expected));
        EXPECT_EQ(narrow(f.get()), f.expected) << "a later call";
    }
    // A trailing slash in HOME gives no doubled separator.
    {
        ScopedHome slash(home + "/");
        EXPECT_EQ(narrow(makeVideoLUTTempDirectoryPath()), home + "/Ulvo360/tmplut/");
    }
    // A home folder that cannot hold folders gives empty paths.
    testsupport::writeFile(dir.path() / "file-home", "x");
    // A regular file as HOME: no folder can be made below it, so both getters return empty paths.
    ScopedHome bad((dir.path() / "file-home").string());
    EXPECT_TRUE(getVideoLUTTempDirectory().IsEmpty());
    EXPECT_TRUE(getPhotoLUTTempDirectory().IsEmpty());
}

TEST(LibraryFolders, LUTAndFilterFolders)
{
    // The expected path is built from GetAppDirectory.
    const std::string lut = narrow(GetAppDirectory()) + "/lut/";
    EXPECT_EQ(narrow(makeLUTDirectoryPath()), lut);
    EXPECT_EQ(lut.substr(lut.size() - 6), "//lut/");
    EXPECT_EQ(narrow(getLUTDirectory()), lut);
    EXPECT_TRUE(fs::is_directory(lut));

    // Remembers whether /filters already existed, so the check also holds on machines where it
    // does.
    const bool filtersBefore = fs::exists("/filters");
    EXPECT_EQ(narrow(getGLFilterResourceDirectory()), "/filters/");
    EXPECT_EQ(fs::exists("/filters"), filtersBefore) << "the filter folder is only named";
}

// The fixture supplies a current GL context for the calls below.
class CreateTextureWithPNG : public testsupport::GLContextFixture {};

TEST_F(CreateTextureWithPNG, UploadsTheDecodedPixels)
{
    TempDir dir("pngtex");
    // RGBA 8-bit, width 3 (12-byte rows), and grey 8- and 16-bit.
    const unsigned char rgba[3 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const unsigned char grey[3 * 2] = {0, 50, 100, 150, 200, 250};
    // Each 16-bit sample is two bytes, most significant first, as PNG stores them.
    const unsigned char grey16[3 * 2 * 2] = {0x12, 0x34, 0xFF, 0x00, 0x00, 0xFF, 0x80, 0x01, 0xAB, 0xCD, 0x00, 0x00};
    const struct {
        const char* name;
        const void* pixels;
        int bitDepth, channels;
    } files[] = {{"rgba.png", rgba, 8, 4}, {"grey.png", grey, 8, 1}, {"grey16.png", grey16, 16, 1}};

    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        ASSERT_EQ(writePNG(path.c_str(), f.pixels, 3, 2, f.bitDepth, f.channels), 0);
        PNGImage decoded;
        // decodePNG provides the reference samples; its data is malloc'd and freed at the end of
        // each pass.
        ASSERT_EQ(decodePNG(path.c_str(), &decoded), 0);
        ASSERT_EQ(decoded.channels, f.channels);

        const GLuint texture = createTextureWithPNG(path.c_str());
        ASSERT_NE(texture, 0u);
        GLint bound = 0;
        // createTextureWithPNG must leave its texture bound.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, static_cast<GLint>(texture)) << "left bound";
        GLint unpack = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        // Whatever unpack alignment the upload used, the default 4 must be in place afterwards.
        EXPECT_EQ(unpack, 4) << "pixel store restored";

        // Tight packing for reads: the 16-bit grey rows are 6 bytes, and alignment 4 would pad
        // them to 8 and shift the indices.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (f.bitDepth == 8) {
            std::vector<unsigned char> read(3 * 2 * 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            for (int i = 0; i < 6; ++i)
                for (int k = 0; k < 4; ++k) {
                    // RGBA is compared channel for channel; grey must expand to equal red, green
                    // and blue with alpha 255.
                    const int want = f.channels == 4 ? decoded.data[i * 4 + k] : (k == 3 ? 255 : decoded.data[i]);
                    EXPECT_EQ(read[i * 4 + k], want) << "pixel " << i << " channel " << k;
                }
        } else {
            std::vector<unsigned short> read(3 * 2);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_SHORT, read.data());
            // Sample i is rebuilt from its big-endian byte pair, so the texture must keep all 16
            // bits.
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(read[i], (decoded.data[i * 2] << 8) | decoded.data[i * 2 + 1]) << "sample " << i;
        }
        // Restores the default so that later tests start from normal state.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        std::free(decoded.data);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
    }

    testsupport::writeFile(dir.path() / "not.png", "not a png");
    EXPECT_EQ(createTextureWithPNG(dir.file("not.png").c_str()), 0u);
    EXPECT_EQ(createTextureWithPNG(dir.file("missing.png").c_str()), 0u);
    EXPECT_EQ(createTextureWithPNG(nullptr), 0u);
    // The failed loads must leave no GL error behind.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
