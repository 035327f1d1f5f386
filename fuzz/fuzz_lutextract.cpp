// A LUT block as a camera file embeds it: extracted into a folder, whose
// planes are decoded the way the LUT loader decodes them, then loaded by
// the stitching renderer (texture, meshes) and drawn with, as the video
// export (LUT in the shader, levelled) and the photo export (LUT in the
// mesh) draw. The planes' chunk CRCs are made right after the extraction,
// so that mutations reach the decoding and the renderer.
#include "fuzzgl.h"
#include "fuzzinput.h"
#include "ulvolib/lutextract.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglrendererimpl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Stitcher& stitcher = fuzz::Stitcher::get();
    const std::string& folder = fuzz::scratchFolder();
    if (extractLUTFiles(folder.c_str(), fuzz::inputPath(data, size), 0, size) != kLUTExtractOK)
        return 0;
    for (const char* name : kLUTBlockEntryNames) {
        const std::string plane = folder + "/" + name;
        fuzz::fixPNGChunkCRCs(plane);
        PNGImage image;
        if (decodePNG(plane.c_str(), &image, lutPlaneDecodeLimits()) == 0)
            std::free(image.data);
    }
    if (stitcher.load(folder.c_str())) {
        constexpr float kTilted[9] = {1, 0, 0, 0, 0.8f, -0.6f, 0, 0.6f, 0.8f};
        stitcher.draw(kDisplayStitchLUTInShader | kDisplayViewLevelInVertex, kTilted);
        stitcher.draw(kDisplayStitchLUTInMesh | kDisplayViewFlat, nullptr);
    }
    for (const char* name : kLUTBlockEntryNames)
        std::remove((folder + "/" + name).c_str());
    return 0;
}
