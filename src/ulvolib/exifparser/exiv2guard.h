#pragma once
// Exiv2 access shared by the metadata code of this folder: opening a local
// file, and running a step whose Exiv2 errors are traced and turned into an
// empty result. Include after <exiv2/exiv2.hpp>.

#include "platform/win32/trace.h"

#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace exifparser_detail {

// Exiv2's own warnings and errors (a damaged directory it reads past, say)
// go to the trace channel like ours; its default handler writes to stderr.
inline void traceExiv2Message(int level, const char* message)
{
    std::string_view text = message ? message : "";
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    ULVO_TRACE("Exiv2 (level %d): %.*s", level, static_cast<int>(text.size()), text.data());
}

inline void initialiseExiv2()
{
    // The XMP toolkit must be set up once before any thread parses XMP.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(traceExiv2Message);
        Exiv2::XmpParser::initialize();
    });
}

// Opens a local file only: Exiv2 would otherwise read "-" from stdin and
// fetch paths that look like URLs. Throws when the file is no image.
inline Exiv2::Image::AutoPtr openImageFile(const char* path)
{
    initialiseExiv2();
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr)
        throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    return image;
}

inline void traceExiv2Failure(const char* function, const char* path, const char* what)
{
    ULVO_TRACE("%s : Exiv2 failed on '%s': %s", function, path != nullptr ? path : "(null)", what);
}

// Exiv2 reports failures by throwing: runs one step and, when it throws,
// traces the failure under the function and file and gives an empty result
// (no record, null, false).
template <typename Step>
std::invoke_result_t<Step&> guardExiv2(const char* function, const char* path, Step&& step)
{
    try {
        return step();
    } catch (const std::exception& e) {
        traceExiv2Failure(function, path, e.what());
    } catch (...) {
        traceExiv2Failure(function, path, "unknown error");
    }
    return {};
}

} // namespace exifparser_detail
