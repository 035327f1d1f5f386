/*
 * Loads an image file wholly into an Exiv2 MemIo so that edits happen in memory. It writes the
 * edited bytes back over the same file with POSIX calls whose every write and close are checked.
 * openImageInMemory reports failures by throwing Exiv2 errors. storeImage returns an errno value
 * and throws only when the image's bytes cannot be had.
 */
#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "ulvolib/exifparser/exiv2guard.h"
#include "ulvolib/exifparser/imagebytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace exifparser_detail {

Exiv2::Image::AutoPtr openImageInMemory(const char* path)
{
    initialiseExiv2();
    ulvo::File file(std::fopen(path, "rb"));
    if (!file)
        throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, path, std::strerror(errno));
    Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo());
    std::vector<Exiv2::byte> chunk(64 * 1024);
    // The loop runs until fread returns 0; a MemIo write that takes fewer bytes than given is
    // reported as out of memory.
    for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
        if (io->write(chunk.data(), static_cast<long>(got)) != static_cast<long>(got))
            throw Exiv2::Error(Exiv2::kerCallFailed, path, "out of memory", "MemIo::write");
    }
    // fread returns 0 both at end of file and on an error, so ferror decides.
    if (std::ferror(file.get()))
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr)
        throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    return image;
}

int storeImage(Exiv2::Image& image, const char* path)
{
    Exiv2::BasicIo& io = image.io();
    // The io is opened before its size and mapping are asked for.
    if (io.open() != 0)
        throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io.path(), "cannot be opened");
    const size_t size = static_cast<size_t>(io.size());
    // An empty image maps nothing, and storing it just truncates the file to zero bytes.
    const Exiv2::byte* bytes = size > 0 ? io.mmap(false) : nullptr;
    if (size > 0 && bytes == nullptr)
        throw Exiv2::Error(Exiv2::kerCallFailed, io.path(), "no bytes", "mmap");
    // Without O_CREAT the file must already exist. O_TRUNC empties it before any write, so a later
    // failure leaves it damaged.
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    for (size_t done = 0; done < size && error == 0;) {
        // Partial writes resume where they stopped and EINTR is retried; a write of 0 bytes is
        // reported as EIO.
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    // A close error is kept only when no earlier error was found, and EINTR on close is not
    // counted as a failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        ULVO_TRACE("storeImage : '%s' could not be written: %s", path, std::strerror(error));
    return error;
}

} // namespace exifparser_detail

#pragma GCC diagnostic pop
