#include "ulvolib/stagedfile.h"

#include "platform/win32/trace.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The hold: a write lock on one byte that no file of ours reaches, so that
// it leaves every byte of the data free where locks are mandatory. Locks
// of an open file description, because a plain POSIX lock would be dropped
// when the process closes any other descriptor of the file.
constexpr off_t kHoldByte = off_t{1} << 62;

// The hold's lock, taken without waiting: 0, or the errno value. EAGAIN
// or EACCES: another open file description holds it.
int lockHold(int fd, short type)
{
    struct flock hold {};
    hold.l_type = type;
    hold.l_whence = SEEK_SET;
    hold.l_start = kHoldByte;
    hold.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &hold) == 0 ? 0 : errno;
}

bool heldElsewhere(int error)
{
    return error == EAGAIN || error == EACCES;
}

// A write descriptor: a write lock needs one.
constexpr int kHoldFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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
        failureError = EISDIR;
        return;
    }
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);

    std::random_device seed;
    std::mt19937_64 generator((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    int refusal = 0; // the last lock refused on a new file
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "." + name + "." + randomSuffix(generator) + std::string(kEnding);
        // O_EXCL reserves the name; 0666 lets the umask give the finished
        // file the permissions any new file of the user gets.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failureError = errno;
            ULVO_TRACE("StagedFile: cannot create '%s': %s\n", candidate.c_str(), std::strerror(failureError));
            return;
        }
        // A clean-up may take the new file before it is held, and then
        // removes it: another name is taken.
        const int error = lockHold(fd, F_WRLCK);
        if (heldElsewhere(error)) {
            // Ours still, unless the clean-up that holds it removed it
            // first: an empty file nobody would ever remove otherwise.
            if (regularFileAt(AT_FDCWD, candidate.c_str()) == identityOf(fd))
                ::unlink(candidate.c_str());
            ::close(fd);
            refusal = error;
            continue;
        }
        if (error == 0 && regularFileAt(AT_FDCWD, candidate.c_str()) != identityOf(fd)) {
            ::close(fd);
            continue;
        }
        if (error != 0) {
            // No clean-up can lock it either, so none removes it.
            ULVO_TRACE("StagedFile: '%s' cannot be locked: %s\n", candidate.c_str(), std::strerror(error));
        }
        lockFd = fd;
        stagedPath = candidate;
        return;
    }
    // A file system refusing every lock is the reason, not the names.
    failureError = refusal != 0 ? refusal : EEXIST;
    ULVO_TRACE("StagedFile: no free name beside '%s': %s\n", destination.c_str(), std::strerror(failureError));
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::commit()
{
    if (stagedPath.empty())
        return false;
    // A write the file system kept back and then failed shows here, not
    // later under the finished name; and the name is never given to data
    // a power loss could still take.
    if (lockFd >= 0 && ::fsync(lockFd) != 0 && errno != EINVAL) {
        failureError = errno;
        ULVO_TRACE("StagedFile: '%s' cannot be synced: %s\n", stagedPath.c_str(), std::strerror(failureError));
        discard();
        return false;
    }
    // Renamed while still held: the name is never without its hold.
    if (std::rename(stagedPath.c_str(), destination.c_str()) != 0) {
        failureError = errno;
        ULVO_TRACE("StagedFile: cannot move '%s' to '%s': %s\n", stagedPath.c_str(), destination.c_str(),
                   std::strerror(failureError));
        discard();
        return false;
    }
    release();
    return true;
}

void StagedFile::discard()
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
    stagedPath.clear();
}

std::string OutputCannotBeWritten(std::string_view what, const std::string& path, int error)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return std::string(what) + " cannot be written to " + (folder.empty() ? std::string(".") : folder.string()) +
           ": " + std::strerror(error);
}

StagedFileRemoval RemoveUnheldStagedFile(int folderFd, const std::string& name)
{
    const char* const file = name.c_str();
    const auto named = regularFileAt(folderFd, file);
    if (!named)
        return {StagedFileRemoval::kKept, 0};
    short lockType = F_WRLCK;
    int fd = ::openat(folderFd, file, kHoldFlags);
    // One the user may not write (an unusual umask) is taken with a read
    // lock, which a holder's write lock still refuses.
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(folderFd, file, (kHoldFlags & ~O_WRONLY) | O_RDONLY);
        lockType = F_RDLCK;
    }
    if (fd < 0)
        return {StagedFileRemoval::kKept, errno};
    StagedFileRemoval result{StagedFileRemoval::kKept, 0};
    if (identityOf(fd) != named) {
        // Replaced since it was looked at.
    } else if (const int error = lockHold(fd, lockType); error != 0) {
        result = {heldElsewhere(error) ? StagedFileRemoval::kHeld : StagedFileRemoval::kKept, error};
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
