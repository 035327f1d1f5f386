/*
 * Resolves the folders that LUT files are read from and extracted into, under the executable's
 * folder or the user's home, and creates them on demand through mkdirs. ScratchLUTFolder makes a
 * uniquely named folder under such a parent and deletes it, with everything inside, when it is
 * destroyed. createTextureWithPNG decodes a PNG and uploads it to a new texture, saving and
 * restoring the pixel unpack settings it changes.
 */
#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/pngutils.h"

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

CString ulvoFolder(const wchar_t* leaf)
{
    const CString home = GetHomeDirectory();
    // With no home folder every path built here is empty, so the get* forms create nothing and
    // return empty.
    if (home.IsEmpty())
        return CString();
    return home + L"Ulvo360/" + leaf;
}

// Creates the folder of a path maker and hands the path back, or an empty
// string when the folder is not there afterwards.
CString ensured(const CString& path)
{
    if (path.IsEmpty())
        return CString();
    // A path that cannot be converted to the narrow form gives an empty result, just as a folder
    // that cannot be made does.
    const auto narrow = NarrowPath(path);
    if (!narrow)
        return CString();
    return ensureDirectoryExists(narrow->c_str()) ? path : CString();
}

} // namespace

CString makeLUTDirectoryPath()
{
    // The executable's folder already ends with '/', so two stand before
    // "lut". Backslashes are ordinary name characters here: left as they are.
    return GetAppDirectory() + L"/lut/";
}

CString getLUTDirectory()
{
    return ensured(makeLUTDirectoryPath());
}

CString makePhotoLUTTempDirectoryPath()
{
    return ulvoFolder(L"tmplut_pic/");
}

CString getPhotoLUTTempDirectory()
{
    return ensured(makePhotoLUTTempDirectoryPath());
}

CString makeVideoLUTTempDirectoryPath()
{
    return ulvoFolder(L"tmplut/");
}

CString getVideoLUTTempDirectory()
{
    return ensured(makeVideoLUTTempDirectoryPath());
}

CString getGLFilterResourceDirectory()
{
    return CString(L"/filters/");
}

ScratchLUTFolder::ScratchLUTFolder(const CString& parent)
{
    // An empty or unconvertible parent leaves path_ empty, which callers read as failure.
    std::string pattern = NarrowPath(parent).value_or(std::string());
    if (pattern.empty())
        return;
    if (pattern.back() != '/')
        pattern += '/';
    // mkdtemp replaces the six X's in place and creates the folder with owner-only access. The
    // parent must already exist, because mkdtemp makes no parents.
    pattern += "lut-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ULVO_TRACE("ScratchLUTFolder : cannot make a scratch folder '%s'\n", pattern.c_str());
        return;
    }
    // path_ is set only once the folder exists, so the destructor never removes a folder this
    // object did not make.
    path_ = pattern;
}

ScratchLUTFolder::~ScratchLUTFolder()
{
    if (path_.empty())
        return;
    std::error_code error;
    // The error_code form cannot throw out of the destructor; a folder left behind is only traced.
    std::filesystem::remove_all(path_, error);
    if (error)
        ULVO_TRACE("ScratchLUTFolder : cannot remove '%s': %s\n", path_.c_str(), error.message().c_str());
}

int mkdirs(const char* path)
{
    // Null and empty paths fail early, before any filesystem call.
    if (path == nullptr || *path == '\0')
        return -1;
    const std::filesystem::path folder(path);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Confirm rather than trust the result: the folder may have been made by
    // another thread meanwhile, or a part of the path may be a file.
    std::error_code statError;
    if (std::filesystem::is_directory(folder, statError))
        return 0;
    ULVO_TRACE("mkdirs(%s) failed: %s\n", path, (error ? error : statError).message().c_str());
    return -1;
}

bool ensureDirectoryExists(const char* path)
{
    return mkdirs(path) == 0;
}

GLuint createTextureWithPNG(const char* path)
{
    PNGImage image;
    const int result = path ? decodePNG(path, &image) : -1;
    if (result != 0) {
        ULVO_TRACE("createTextureWithPNG(%s): decodePNG failed (%d)\n", path ? path : "(null)", result);
        return 0;
    }
    // Owns the decoded pixels from here on, so every return below frees them.
    std::unique_ptr<unsigned char, decltype(&std::free)> pixels(image.data, &std::free);
    GLenum format = 0;
    switch (image.channels) {
    case 1: format = GL_LUMINANCE; break;
    case 3: format = GL_RGB; break;
    case 4: format = GL_RGBA; break;
    default: break;
    }
    // Grey with alpha (two channels) gets no format here and is refused, like any other channel
    // count not listed.
    if (format == 0 || (image.bit_depth != 8 && image.bit_depth != 16)) {
        ULVO_TRACE("createTextureWithPNG(%s): %d channels of %d bits not supported\n", path, image.channels,
                   image.bit_depth);
        return 0;
    }
    const bool wide = image.bit_depth == 16;

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Decoded rows are tightly packed, and 16-bit samples are most
    // significant byte first.
    GLint alignment = 4, swapBytes = GL_FALSE;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_SWAP_BYTES, &swapBytes);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (wide && std::endian::native == std::endian::little)
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
    // The internal format is always RGBA or RGBA16. GL sets red, green and blue equal for grey
    // data, and alpha to 1 where the image has none.
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RGBA16 : GL_RGBA, image.width, image.height, 0, format,
                 wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, pixels.get());
    // The unpack settings read before the upload are put back, so later uploads on this context
    // see their own settings.
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, swapBytes);
    if (CHECK_GL_ERROR("createTextureWithPNG") != GL_NO_ERROR) {
        // A failed upload releases the name, so no texture with an undefined image is handed out.
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}
