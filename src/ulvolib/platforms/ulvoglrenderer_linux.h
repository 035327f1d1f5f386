#pragma once
// The platform side of the rendering library: the off-screen context, the
// folders LUT files are extracted into, and a PNG texture loader.

#include "platform/mfc/cstring.h"
#include "ulvolib/platforms/wglcontext.h"

#include <epoxy/gl.h>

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

// Creates the folder and every missing parent (UTF-8 path, "/" separators,
// absolute or relative). Returns 0 when the folder exists afterwards, -1
// when it does not (a null or empty path, a part that is a file, no
// permission).
int mkdirs(const char* path);
// True when the folder exists afterwards (mkdirs returned 0).
bool ensureDirectoryExists(const char* path);

// Loads a PNG file into a new GL_TEXTURE_2D (linear filtering, repeat
// wrapping) and returns its name, left bound; 0 when the file does not
// decode (traced). Grey, RGB and RGBA images of 8 or 16 bits are accepted.
GLuint createTextureWithPNG(const char* path);
