#pragma once
// A C stream that closes itself. Where the close's result matters (a file
// being written), close it by hand: std::fclose(file.release()).

#include <cstdio>
#include <memory>

namespace ulvo {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace ulvo
