#include "ulvolib/stagedfile.h"

#include "platform/win32/trace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// The regular file (not a link) a name in a folder stands for.
std::optional<FileIdentity> regularFileAt(int folderFd, const char* name)
{
    struct stat status {};
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// A write descriptor: a network file system lends its exclusive locks only
// to those.
constexpr int kHoldFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The staged files this process holds, so that a commit onto one of them
// can pass its lock on. The mutex also keeps each hold's descriptor.
std::mutex liveMutex;
std::vector<StagedFile*> liveFiles;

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
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            ULVO_TRACE("StagedFile: cannot create '%s': %s\n", candidate.c_str(), std::strerror(errno));
            return;
        }
        // A clean-up may take the new file before it is held, and then
        // removes it: another name is taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (regularFileAt(AT_FDCWD, candidate.c_str()) != identityOf(fd)) {
                ::close(fd);
                continue;
            }
        } else if (errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        } else {
            // No clean-up can lock it either, so none removes it.
            ULVO_TRACE("StagedFile: '%s' cannot be locked: %s\n", candidate.c_str(), std::strerror(errno));
        }
        const std::lock_guard guard(liveMutex);
        lockFd = fd;
        stagedPath = candidate;
        liveFiles.push_back(this);
        return;
    }
    ULVO_TRACE("StagedFile: no free name beside '%s'\n", destination.c_str());
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::commit()
{
    const std::lock_guard guard(liveMutex);
    if (stagedPath.empty())
        return false;
    // Committed onto a staged file this program holds (a rewrite through a
    // copy): the hold goes over with the file, so that name is never
    // without one.
    StagedFile* owner = nullptr;
    if (const auto target = regularFileAt(AT_FDCWD, destination.c_str()))
        for (StagedFile* live : liveFiles)
            if (live != this && identityOf(live->lockFd) == target)
                owner = live;
    if (owner)
        holdCurrentFile();
    if (std::rename(stagedPath.c_str(), destination.c_str()) != 0) {
        ULVO_TRACE("StagedFile: cannot move '%s' to '%s': %s\n", stagedPath.c_str(), destination.c_str(),
                   std::strerror(errno));
        removeFile();
        return false;
    }
    if (owner)
        std::swap(owner->lockFd, lockFd);
    release();
    return true;
}

void StagedFile::discard()
{
    const std::lock_guard guard(liveMutex);
    removeFile();
}

void StagedFile::holdCurrentFile()
{
    const auto current = regularFileAt(AT_FDCWD, stagedPath.c_str());
    if (!current || identityOf(lockFd) == current)
        return;
    // A writer put a new file in its place.
    int fd = ::open(stagedPath.c_str(), kHoldFlags);
    if (fd < 0)
        return;
    if (identityOf(fd) != current || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        ULVO_TRACE("StagedFile: the new '%s' cannot be held\n", stagedPath.c_str());
        ::close(fd);
        return;
    }
    std::swap(fd, lockFd);
    if (fd >= 0)
        ::close(fd);
}

void StagedFile::removeFile()
{
    if (stagedPath.empty())
        return;
    // Only a regular file is ours: the name may have been replaced
    // meanwhile. It goes while still held.
    if (regularFileAt(AT_FDCWD, stagedPath.c_str()))
        ::unlink(stagedPath.c_str());
    release();
}

void StagedFile::release()
{
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
    std::erase(liveFiles, this);
    stagedPath.clear();
}

StagedFileRemoval RemoveUnheldStagedFile(int folderFd, const std::string& name)
{
    const char* const file = name.c_str();
    const auto named = regularFileAt(folderFd, file);
    if (!named)
        return {StagedFileRemoval::kKept, 0};
    int fd = ::openat(folderFd, file, kHoldFlags);
    // One the user may not write (an unusual umask) can still be locked
    // where locks need no write access.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folderFd, file, (kHoldFlags & ~O_WRONLY) | O_RDONLY);
    if (fd < 0)
        return {StagedFileRemoval::kKept, errno};
    StagedFileRemoval result{StagedFileRemoval::kKept, 0};
    if (identityOf(fd) != named) {
        // Replaced since it was looked at.
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = {errno == EWOULDBLOCK ? StagedFileRemoval::kHeld : StagedFileRemoval::kKept, errno};
    } else if (regularFileAt(folderFd, file) != named) {
        // Committed or removed by its holder just before the lock was taken.
    } else if (::unlinkat(folderFd, file, 0) != 0) {
        result.error = errno;
    } else {
        result.outcome = StagedFileRemoval::kRemoved;
    }
    ::close(fd);
    return result;
}
