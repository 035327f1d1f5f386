#pragma once
// The platform side of the rendering library: the off-screen context, the
// folders LUT files are extracted into, a PNG texture loader, and the photo
// export that sets up a context and decides on its passes.

#include "platform/mfc/cstring.h"
#include "ulvolib/platforms/wglcontext.h"
#include "ulvolib/ulvoglrenderer.h"

#include <epoxy/gl.h>

#include <string>

// Folder paths, built anew on every call. The make* forms only build the
// path; the get* forms also create the folder (with its parents) and return
// an empty string when it cannot be made.
CString makeLUTDirectoryPath();          // executable folder + "/lut/"
CString getLUTDirectory();
CString makePhotoLUTTempDirectoryPath(); // $HOME/Ulvo360/tmplut_pic/
CString getPhotoLUTTempDirectory();
CString makeVideoLUTTempDirectoryPath(); // $HOME/Ulvo360/tmplut/
CString getVideoLUTTempDirectory();
// "/filters/", unjoined: the filter cache's caller decides where it lies.
CString getGLFilterResourceDirectory();

// A folder of its own under a LUT scratch folder (the photos' or the
// videos'), for the LUT extracted from one camera file, removed with its
// contents when it goes: an extraction that fails can never leave the
// renderer another file's LUT. path() is empty when it could not be made.
class ScratchLUTFolder {
public:
    explicit ScratchLUTFolder(const CString& parent);
    ~ScratchLUTFolder();
    ScratchLUTFolder(const ScratchLUTFolder&) = delete;
    ScratchLUTFolder& operator=(const ScratchLUTFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates the folder and every missing parent (UTF-8 path, "/" separators,
// absolute or relative). Returns 0 when the folder exists afterwards, -1
// when it does not (a null or empty path, a part that is a file, no
// permission).
[[nodiscard]] int mkdirs(const char* path);
// True when the folder exists afterwards (mkdirs returned 0).
[[nodiscard]] bool ensureDirectoryExists(const char* path);

// Loads a PNG file into a new GL_TEXTURE_2D (linear filtering, repeat
// wrapping) and returns its name, left bound; 0 when the file does not
// decode (traced). Grey, RGB and RGBA images of 8 or 16 bits are accepted.
[[nodiscard]] GLuint createTextureWithPNG(const char* path);

struct UlvoEXIFExtension;

// Exports one camera photo as an equirectangular JPEG of the same pixel size
// at destPath: stitched with its LUT (the appended block, else the LUT
// folder) when its SceneType asks for it, levelled by its gyro matrix when
// applyGyro is set, with the source's Exif and a GPano XMP packet. A photo
// that needs no stitching is refused unless it is twice as wide as high: it
// would be tagged a panorama that it cannot be. Runs on its own off-screen
// GL context (window is ignored). Returns whether the photo was exported;
// on failure nothing is left at destPath (a file there before stays
// untouched), and *failure, when given, says why in words for the user.
[[nodiscard]] bool exportJPEGFromUlvoJPEG(const char* destPath, const char* sourcePath, bool applyGyro, int filterID,
                                          HWND window, std::string* failure = nullptr);

// One render pass of the export with the current GL context: picks the LUT
// (extracting an appended block into a scratch folder of its own), the filter
// folder, and renders (UlvoGLRendererImpl::renderUlvoJPEGToJPEG). A null
// extension reads the source's markers. forceDefaultLUT asks for a LUT even
// when the markers do not. kWrittenLevelNext when a second, levelling pass
// is due; *failure, when given, says why a pass failed. destPath is written
// in place: the caller stages it.
[[nodiscard]] PhotoPassResult stitchJPEGFile(const char* destPath, const char* sourcePath, int width, int height,
                                             bool forceDefaultLUT, const UlvoEXIFExtension* extension, int filterID,
                                             const float* gyroMatrix, int gyroRank, std::string* failure = nullptr);
