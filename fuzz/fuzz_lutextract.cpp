// A LUT block as a camera file embeds it: extracted into a folder, whose
// planes are then decoded the way the LUT loader decodes them.
#include "fuzzinput.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglrendererimpl.h"
#include "ulvolib/lutextract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = fuzz::scratchFolder();
    if (extractLUTFiles(folder.c_str(), fuzz::inputPath(data, size), 0, size) != kLUTExtractOK)
        return 0;
    for (const char* name : kLUTBlockEntryNames) {
        const std::string plane = folder + "/" + name;
        PNGImage image;
        if (decodePNG(plane.c_str(), &image, lutPlaneDecodeLimits()) == 0)
            std::free(image.data);
        std::remove(plane.c_str());
    }
    return 0;
}
