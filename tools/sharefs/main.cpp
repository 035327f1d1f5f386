// sharefs [--refuse-locks] <backing folder> <mount point>
//
// A passthrough file system with the lock rules of an SMB share as the
// Linux cifs client presents it: every lock (fcntl, OFD or flock) is a
// byte-range lock owned by the open that took it, flock() locks the whole
// file, and locks are mandatory: a write overlapping another open's lock,
// or a read overlapping another open's write lock, fails with EACCES.
// Runs in the foreground until SIGTERM or SIGINT, then unmounts.
// --refuse-locks: every lock asked for is refused (EACCES), as by a server
// that grants none.
//
// Where it falls short of the share: cifs unlocks before close() returns,
// but the kernel keeps no record of the locks it hands to a FUSE file
// system and sends no unlock at the last close of an open file
// description. Its OFD and flock locks go only with the RELEASE the kernel
// sends some time after that close() returned (or after a killed process
// was reaped). A classic POSIX lock goes in time: every close() sends a
// FLUSH that names the closing process, and that drops the process's
// classic locks taken through the open, as the share's client does.
// A test waits for the release: getxattr "user.sharefs.opens" on a file
// answers the number of its opens not yet released.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include "bytelocks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using sharefs::ByteLock;
using sharefs::kToEnd;

struct Inode {
    int fd = -1; // O_PATH on the backing file
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t lookups = 0; // under Share::tableMutex

    // Every read and write checks the locks and does its I/O under this
    // mutex, so no lock comes between the check and the bytes.
    std::mutex mutex;
    std::condition_variable changed;
    sharefs::ByteLocks locks;
    unsigned opens = 0; // not yet released
};

struct DirHandle {
    explicit DirHandle(DIR* dir) : dir(dir) {}
    ~DirHandle() { ::closedir(dir); }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* dir;
    off_t offset = 0;
    dirent* entry = nullptr; // read but not yet handed out
};

struct Share {
    Inode root;
    bool refuseLocks = false;
    std::mutex tableMutex;
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Inode>> inodes;
    fuse_session* session = nullptr;
    // The open folders: a release the kernel had not sent when the share
    // ended (it comes after closedir() returned) frees nothing, these go
    // with the share.
    std::mutex dirMutex;
    std::map<DirHandle*, std::unique_ptr<DirHandle>> dirs;
};


Share& shareOf(fuse_req_t req) { return *static_cast<Share*>(fuse_req_userdata(req)); }

Inode& inodeOf(fuse_req_t req, fuse_ino_t ino)
{
    if (ino == FUSE_ROOT_ID)
        return shareOf(req).root;
    return *reinterpret_cast<Inode*>(ino);
}

// The backing file through its O_PATH descriptor, for calls that take only
// a path.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// [first, last] of a lock request (l_len 0: to the end of any file).
std::pair<off_t, off_t> rangeOf(const struct flock& lock)
{
    const off_t last = lock.l_len == 0 ? kToEnd : lock.l_start + lock.l_len - 1;
    return {lock.l_start, last};
}

// The last byte of an I/O of `size` bytes (size > 0) at `offset`.
off_t lastByte(off_t offset, size_t size)
{
    const off_t room = kToEnd - offset;
    return static_cast<off_t>(size - 1) > room ? kToEnd : offset + static_cast<off_t>(size - 1);
}

// Looks `name` up in `parent`; 0 or an errno value.
int lookupEntry(Share& share, Inode& parent, const char* name, fuse_entry_param* entry)
{
    *entry = {};
    const int fd = ::openat(parent.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (::fstatat(fd, "", &entry->attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    std::lock_guard guard(share.tableMutex);
    auto& slot = share.inodes[{entry->attr.st_dev, entry->attr.st_ino}];
    if (slot) {
        ::close(fd);
    } else {
        slot = std::make_unique<Inode>();
        slot->fd = fd;
        slot->dev = entry->attr.st_dev;
        slot->ino = entry->attr.st_ino;
    }
    ++slot->lookups;
    entry->ino = reinterpret_cast<fuse_ino_t>(slot.get());
    // No caching: every look-up and attribute comes from the backing folder,
    // as the share's server answers them.
    entry->attr_timeout = 0;
    entry->entry_timeout = 0;
    return 0;
}

void replyEntry(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    fuse_entry_param entry;
    const int error = lookupEntry(shareOf(req), inodeOf(req, parent), name, &entry);
    if (error != 0)
        fuse_reply_err(req, error);
    else
        fuse_reply_entry(req, &entry);
}

void forgetOne(fuse_req_t req, fuse_ino_t ino, std::uint64_t count)
{
    if (ino == FUSE_ROOT_ID)
        return;
    Share& share = shareOf(req);
    Inode& inode = inodeOf(req, ino);
    std::lock_guard guard(share.tableMutex);
    inode.lookups -= std::min(count, inode.lookups);
    if (inode.lookups == 0) {
        ::close(inode.fd);
        share.inodes.erase({inode.dev, inode.ino});
    }
}

void replyAttr(fuse_req_t req, Inode& inode)
{
    struct stat st;
    if (::fstatat(inode.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_attr(req, &st, 0);
}

void sfInit(void*, fuse_conn_info* conn)
{
    // Locks must reach this process; without them the kernel would keep
    // local, advisory ones and nothing here would hold.
    for (const unsigned cap : {FUSE_CAP_POSIX_LOCKS, FUSE_CAP_FLOCK_LOCKS}) {
        if (conn->capable & cap)
            conn->want |= cap;
        else
            std::fprintf(stderr, "sharefs: the kernel does not pass %s locks\n",
                         cap == FUSE_CAP_POSIX_LOCKS ? "fcntl" : "flock");
    }
    // Every write reaches this process with its own open's handle.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void sfLookup(fuse_req_t req, fuse_ino_t parent, const char* name) { replyEntry(req, parent, name); }

void sfForget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count)
{
    forgetOne(req, ino, count);
    fuse_reply_none(req);
}

void sfForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets)
{
    for (size_t i = 0; i < count; ++i)
        forgetOne(req, forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void sfGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) { replyAttr(req, inodeOf(req, ino)); }

void sfSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi)
{
    Inode& inode = inodeOf(req, ino);
    const std::string path = procPath(inode.fd);
    // Through the open when the caller has one (ftruncate, fchmod, ...).
    const int fd = fi ? static_cast<int>(fi->fh) : -1;
    if (valid & FUSE_SET_ATTR_MODE) {
        const int result = fd >= 0 ? ::fchmod(fd, attr->st_mode) : ::chmod(path.c_str(), attr->st_mode);
        if (result != 0)
            return static_cast<void>(fuse_reply_err(req, errno));
    }
    if (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
        if (::fchownat(inode.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            return static_cast<void>(fuse_reply_err(req, errno));
    }
    if (valid & FUSE_SET_ATTR_SIZE) {
        const int result = fd >= 0 ? ::ftruncate(fd, attr->st_size) : ::truncate(path.c_str(), attr->st_size);
        if (result != 0)
            return static_cast<void>(fuse_reply_err(req, errno));
    }
    if (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (valid & FUSE_SET_ATTR_ATIME_NOW)
            times[0].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_ATIME)
            times[0] = attr->st_atim;
        if (valid & FUSE_SET_ATTR_MTIME_NOW)
            times[1].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_MTIME)
            times[1] = attr->st_mtim;
        const int result = fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        if (result != 0)
            return static_cast<void>(fuse_reply_err(req, errno));
    }
    replyAttr(req, inode);
}

void sfReadlink(fuse_req_t req, fuse_ino_t ino)
{
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(inodeOf(req, ino).fd, "", target.data(), target.size());
    if (n < 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    if (static_cast<size_t>(n) == target.size())
        return static_cast<void>(fuse_reply_err(req, ENAMETOOLONG));
    target[static_cast<size_t>(n)] = '\0';
    fuse_reply_readlink(req, target.data());
}

void sfMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode)
{
    if (::mkdirat(inodeOf(req, parent).fd, name, mode) != 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    replyEntry(req, parent, name);
}

void sfSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name)
{
    if (::symlinkat(target, inodeOf(req, parent).fd, name) != 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    replyEntry(req, parent, name);
}

void sfUnlink(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    fuse_reply_err(req, ::unlinkat(inodeOf(req, parent).fd, name, 0) == 0 ? 0 : errno);
}

void sfRmdir(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    fuse_reply_err(req, ::unlinkat(inodeOf(req, parent).fd, name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

void sfRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags)
{
    const int result = ::renameat2(inodeOf(req, parent).fd, name, inodeOf(req, newParent).fd, newName, flags);
    fuse_reply_err(req, result == 0 ? 0 : errno);
}

// Each open is a descriptor of its own: its number is the open's handle,
// the owner of its locks. direct_io sends every read and write here, with
// that handle, instead of serving them from the page cache.
void finishOpen(Inode& inode, fuse_file_info* fi, int fd)
{
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    // Counted before the reply: its release may come at once after it.
    std::lock_guard guard(inode.mutex);
    ++inode.opens;
}

// An open whose reply did not reach the caller (interrupted): nothing
// will release it.
void dropOpen(Inode& inode, int fd)
{
    {
        std::lock_guard guard(inode.mutex);
        --inode.opens;
    }
    ::close(fd);
}

void sfCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi)
{
    const int fd = ::openat(inodeOf(req, parent).fd, name, fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    fuse_entry_param entry;
    const int error = lookupEntry(shareOf(req), inodeOf(req, parent), name, &entry);
    if (error != 0) {
        ::close(fd);
        return static_cast<void>(fuse_reply_err(req, error));
    }
    Inode& inode = inodeOf(req, entry.ino);
    finishOpen(inode, fi, fd);
    if (fuse_reply_create(req, &entry, fi) != 0) {
        dropOpen(inode, fd);
        forgetOne(req, entry.ino, 1);
    }
}

void sfOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    // The kernel has resolved the name already; O_NOFOLLOW would refuse
    // the /proc link itself.
    const int fd = ::open(procPath(inodeOf(req, ino).fd).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    Inode& inode = inodeOf(req, ino);
    finishOpen(inode, fi, fd);
    if (fuse_reply_open(req, fi) != 0)
        dropOpen(inode, fd);
}

void sfRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi)
{
    Inode& inode = inodeOf(req, ino);
    std::vector<char> buffer(size);
    ssize_t n = 0;
    int error = 0;
    {
        std::lock_guard guard(inode.mutex);
        if (size > 0 && inode.locks.conflict(fi->fh, F_RDLCK, offset, lastByte(offset, size)))
            error = EACCES;
        else if ((n = ::pread(static_cast<int>(fi->fh), buffer.data(), size, offset)) < 0)
            error = errno;
    }
    if (error != 0)
        fuse_reply_err(req, error);
    else
        fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void sfWrite(fuse_req_t req, fuse_ino_t ino, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    Inode& inode = inodeOf(req, ino);
    ssize_t n = 0;
    int error = 0;
    {
        std::lock_guard guard(inode.mutex);
        if (size > 0 && inode.locks.conflict(fi->fh, F_WRLCK, offset, lastByte(offset, size)))
            error = EACCES;
        else if ((n = ::pwrite(static_cast<int>(fi->fh), data, size, offset)) < 0)
            error = errno;
    }
    if (error != 0)
        fuse_reply_err(req, error);
    else
        fuse_reply_write(req, static_cast<size_t>(n));
}

void sfFlush(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    // Every close() of a descriptor of this open flushes, naming the
    // closing process as the lock owner: the classic POSIX locks it took
    // through the open go, as POSIX and the share's client have it. An OFD
    // or flock lock's owner is the open file description, which no flush
    // names: it stays for the release, so a forked child that exits leaves
    // its parent's locks alone.
    Inode& inode = inodeOf(req, ino);
    {
        std::lock_guard guard(inode.mutex);
        inode.locks.removeKernelOwner(fi->fh, fi->lock_owner);
        inode.changed.notify_all();
    }
    // A close of a duplicate reports what closing the backing file would
    // (a deferred write error, say), and keeps the open.
    const int copy = ::dup(static_cast<int>(fi->fh));
    fuse_reply_err(req, copy >= 0 && ::close(copy) == 0 ? 0 : errno);
}

void sfRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    Inode& inode = inodeOf(req, ino);
    {
        // The locks go before the descriptor, whose number a new open may
        // then take.
        std::lock_guard guard(inode.mutex);
        inode.locks.removeOwner(fi->fh);
        --inode.opens;
        inode.changed.notify_all();
    }
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

void sfFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    fuse_reply_err(req, (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
}

void sfOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    const int fd = ::openat(inodeOf(req, ino).fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return static_cast<void>(fuse_reply_err(req, errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return static_cast<void>(fuse_reply_err(req, error));
    }
    Share& share = shareOf(req);
    auto handle = std::make_unique<DirHandle>(dir);
    fi->fh = reinterpret_cast<std::uint64_t>(handle.get());
    {
        std::lock_guard guard(share.dirMutex);
        share.dirs.emplace(handle.get(), std::move(handle));
    }
    if (fuse_reply_open(req, fi) != 0) {
        std::lock_guard guard(share.dirMutex);
        share.dirs.erase(reinterpret_cast<DirHandle*>(fi->fh));
    }
}

void sfReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    if (offset != handle->offset) {
        ::seekdir(handle->dir, offset);
        handle->entry = nullptr;
        handle->offset = offset;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    for (;;) {
        if (handle->entry == nullptr) {
            errno = 0;
            handle->entry = ::readdir(handle->dir);
            if (handle->entry == nullptr) {
                if (errno != 0 && used == 0)
                    return static_cast<void>(fuse_reply_err(req, errno));
                break;
            }
        }
        struct stat st = {};
        st.st_ino = handle->entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(handle->entry->d_type));
        const off_t next = handle->entry->d_off;
        const size_t added =
            fuse_add_direntry(req, buffer.data() + used, size - used, handle->entry->d_name, &st, next);
        if (added > size - used)
            break; // kept for the next call
        used += added;
        handle->entry = nullptr;
        handle->offset = next;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void sfReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    Share& share = shareOf(req);
    {
        std::lock_guard guard(share.dirMutex);
        share.dirs.erase(reinterpret_cast<DirHandle*>(fi->fh));
    }
    fuse_reply_err(req, 0);
}

void sfStatfs(fuse_req_t req, fuse_ino_t ino)
{
    struct statvfs st;
    if (::fstatvfs(inodeOf(req, ino).fd, &st) != 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_statfs(req, &st);
}

// The only extended attribute: the number of opens of the file not yet
// released, for a test to wait on (the share keeps no attributes).
constexpr char kOpensAttribute[] = "user.sharefs.opens";

void sfGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size)
{
    if (std::strcmp(name, kOpensAttribute) != 0)
        return static_cast<void>(fuse_reply_err(req, ENODATA));
    Inode& inode = inodeOf(req, ino);
    std::string value;
    {
        std::lock_guard guard(inode.mutex);
        value = std::to_string(inode.opens);
    }
    if (size == 0)
        fuse_reply_xattr(req, value.size());
    else if (size < value.size())
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, value.data(), value.size());
}

void sfAccess(fuse_req_t req, fuse_ino_t ino, int mask)
{
    fuse_reply_err(req, ::access(procPath(inodeOf(req, ino).fd).c_str(), mask) == 0 ? 0 : errno);
}

void sfGetlk(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, struct flock* request)
{
    Inode& inode = inodeOf(req, ino);
    const auto [first, last] = rangeOf(*request);
    std::optional<ByteLock> found;
    {
        std::lock_guard guard(inode.mutex);
        found = inode.locks.conflict(fi->fh, request->l_type, first, last);
    }
    struct flock answer = {};
    answer.l_whence = SEEK_SET;
    answer.l_type = F_UNLCK;
    if (found) {
        answer.l_type = found->type;
        answer.l_start = found->first;
        answer.l_len = found->last == kToEnd ? 0 : found->last - found->first + 1;
        answer.l_pid = found->pid;
    }
    fuse_reply_lock(req, &answer);
}

// Takes, changes or drops a lock; 0 or an errno value. A waiting request
// waits for the conflict to go, as the share's server does, until the
// caller is interrupted (a signal) or the file system ends.
int setLock(fuse_req_t req, Inode& inode, const ByteLock& lock, bool wait)
{
    using namespace std::chrono_literals;
    std::unique_lock guard(inode.mutex);
    for (;;) {
        if (lock.type == F_UNLCK || !inode.locks.conflict(lock.owner, lock.type, lock.first, lock.last)) {
            inode.locks.set(lock);
            inode.changed.notify_all();
            return 0;
        }
        if (!wait)
            return EAGAIN;
        if (fuse_req_interrupted(req) || fuse_session_exited(shareOf(req).session))
            return EINTR;
        // The interrupt has no wake-up of its own: it is polled.
        inode.changed.wait_for(guard, 100ms);
    }
}

void sfSetlk(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, struct flock* request, int sleep)
{
    const auto [first, last] = rangeOf(*request);
    if (shareOf(req).refuseLocks && request->l_type != F_UNLCK)
        return static_cast<void>(fuse_reply_err(req, EACCES));
    const ByteLock lock{fi->fh, request->l_type, first, last, request->l_pid, fi->lock_owner};
    fuse_reply_err(req, setLock(req, inodeOf(req, ino), lock, sleep != 0));
}

void sfFlock(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, int op)
{
    // cifs sends flock() to the server as a byte-range lock over the whole
    // file.
    short type = F_UNLCK;
    if (op & LOCK_SH)
        type = F_RDLCK;
    else if (op & LOCK_EX)
        type = F_WRLCK;
    if (shareOf(req).refuseLocks && type != F_UNLCK)
        return static_cast<void>(fuse_reply_err(req, EWOULDBLOCK));
    const ByteLock lock{fi->fh, type, 0, kToEnd, fuse_req_ctx(req)->pid, fi->lock_owner};
    fuse_reply_err(req, setLock(req, inodeOf(req, ino), lock, (op & LOCK_NB) == 0));
}

fuse_lowlevel_ops operations()
{
    fuse_lowlevel_ops ops = {};
    ops.init = sfInit;
    ops.lookup = sfLookup;
    ops.forget = sfForget;
    ops.forget_multi = sfForgetMulti;
    ops.getattr = sfGetattr;
    ops.setattr = sfSetattr;
    ops.readlink = sfReadlink;
    ops.mkdir = sfMkdir;
    ops.symlink = sfSymlink;
    ops.unlink = sfUnlink;
    ops.rmdir = sfRmdir;
    ops.rename = sfRename;
    ops.create = sfCreate;
    ops.open = sfOpen;
    ops.read = sfRead;
    ops.write = sfWrite;
    ops.flush = sfFlush;
    ops.release = sfRelease;
    ops.fsync = sfFsync;
    ops.opendir = sfOpendir;
    ops.readdir = sfReaddir;
    ops.releasedir = sfReleasedir;
    ops.statfs = sfStatfs;
    ops.getxattr = sfGetxattr;
    ops.access = sfAccess;
    ops.getlk = sfGetlk;
    ops.setlk = sfSetlk;
    ops.flock = sfFlock;
    return ops;
}

} // namespace

int main(int argc, char** argv)
{
    Share share;
    share.refuseLocks = argc == 4 && std::strcmp(argv[1], "--refuse-locks") == 0;
    if (argc != (share.refuseLocks ? 4 : 3)) {
        std::fprintf(stderr, "usage: sharefs [--refuse-locks] <backing folder> <mount point>\n");
        return 2;
    }
    const char* const backing = argv[argc - 2];
    const char* const mountPoint = argv[argc - 1];
    share.root.fd = ::open(backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (share.root.fd < 0) {
        std::fprintf(stderr, "sharefs: %s: %s\n", backing, std::strerror(errno));
        return 1;
    }

    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    // auto_unmount: should this process be killed, fusermount3 unmounts
    // the share, so no dead mount is left behind.
    if (fuse_opt_add_arg(&args, argv[0]) != 0 || fuse_opt_add_arg(&args, "-o") != 0 ||
        fuse_opt_add_arg(&args, "fsname=sharefs,subtype=sharefs,auto_unmount") != 0) {
        std::fprintf(stderr, "sharefs: out of memory\n");
        return 1;
    }
    const fuse_lowlevel_ops ops = operations();
    int result = 1;
    share.session = fuse_session_new(&args, &ops, sizeof ops, &share);
    if (share.session == nullptr) {
        std::fprintf(stderr, "sharefs: cannot start the FUSE session\n");
    } else {
        if (fuse_set_signal_handlers(share.session) != 0) {
            std::fprintf(stderr, "sharefs: cannot handle signals\n");
        } else {
            if (fuse_session_mount(share.session, mountPoint) != 0) {
                std::fprintf(stderr, "sharefs: cannot mount %s\n", mountPoint);
            } else {
                fuse_loop_config* config = fuse_loop_cfg_create();
                if (config == nullptr) {
                    std::fprintf(stderr, "sharefs: out of memory\n");
                } else {
                    // Waiting lock requests each hold a thread.
                    fuse_loop_cfg_set_max_threads(config, 64);
                    // The loop ends with the number of the signal that ended it.
                    const int end = fuse_session_loop_mt(share.session, config);
                    result = end == 0 || end == SIGTERM || end == SIGINT || end == SIGHUP ? 0 : 1;
                    if (result != 0)
                        std::fprintf(stderr, "sharefs: the FUSE loop failed (%d)\n", end);
                    fuse_loop_cfg_destroy(config);
                }
                fuse_session_unmount(share.session);
            }
            fuse_remove_signal_handlers(share.session);
        }
        fuse_session_destroy(share.session);
    }
    fuse_opt_free_args(&args);
    for (auto& [key, inode] : share.inodes)
        ::close(inode->fd);
    ::close(share.root.fd);
    return result;
}
