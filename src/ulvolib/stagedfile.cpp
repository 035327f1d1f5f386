#include "ulvolib/stagedfile.h"

#include "platform/win32/trace.h"

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A staged name is "." + destination name + "." + suffix + kEnding.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSuffixLength = 6;
constexpr std::string_view kEnding = ".part";

std::string randomSuffix(std::mt19937_64& generator)
{
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix)
        c = kAlphabet[pick(generator)];
    return suffix;
}

} // namespace

std::optional<std::string_view> StagedFileDestinationName(std::string_view fileName)
{
    // "." + at least one character + "." + suffix + ending.
    if (fileName.size() < 2 + 1 + kSuffixLength + kEnding.size() || fileName.front() != '.' ||
        !fileName.ends_with(kEnding) || fileName.find('/') != std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = fileName.substr(0, fileName.size() - kEnding.size());
    const std::string_view suffix = rest.substr(rest.size() - kSuffixLength);
    if (suffix.find_first_not_of(kAlphabet) != std::string_view::npos || rest[rest.size() - kSuffixLength - 1] != '.')
        return std::nullopt;
    return rest.substr(1, rest.size() - kSuffixLength - 2);
}

StagedFile::StagedFile(std::string destinationPath)
    : destination(std::move(destinationPath))
{
    if (destination.empty() || destination.back() == '/') {
        ULVO_TRACE("StagedFile: '%s' names no file\n", destination.c_str());
        return;
    }
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);

    std::random_device seed;
    std::mt19937_64 generator((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "." + name + "." + randomSuffix(generator) + std::string(kEnding);
        // O_EXCL reserves the name; 0666 lets the umask give the finished
        // file the permissions any new file of the user gets.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            stagedPath = candidate;
            return;
        }
        if (errno != EEXIST) {
            ULVO_TRACE("StagedFile: cannot create '%s': %s\n", candidate.c_str(), std::strerror(errno));
            return;
        }
    }
    ULVO_TRACE("StagedFile: no free name beside '%s'\n", destination.c_str());
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::commit()
{
    if (stagedPath.empty())
        return false;
    if (std::rename(stagedPath.c_str(), destination.c_str()) != 0) {
        ULVO_TRACE("StagedFile: cannot move '%s' to '%s': %s\n", stagedPath.c_str(), destination.c_str(),
                   std::strerror(errno));
        discard();
        return false;
    }
    stagedPath.clear();
    return true;
}

void StagedFile::discard()
{
    if (stagedPath.empty())
        return;
    // Only a regular file is ours: the name may have been replaced meanwhile.
    struct stat status {};
    if (::lstat(stagedPath.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::unlink(stagedPath.c_str());
    stagedPath.clear();
}
