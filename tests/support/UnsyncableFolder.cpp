#include "UnsyncableFolder.h"

#ifdef TOLVANE_TEST_FUSE

#define FUSE_USE_VERSION 31
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

// Every operation works on the folder under the mount, by paths relative to it.
UnsyncableFolder& owner()
{
    return *static_cast<UnsyncableFolder*>(fuse_get_context()->private_data);
}

int under()
{
    return owner().under();
}

const char* relative(const char* path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

// FUSE wants -errno for a failure.
int answer(long result)
{
    return result < 0 ? -errno : 0;
}

void* onInit(fuse_conn_info*, fuse_config* config)
{
    // Nothing cached: the kernel asks for each change, and an unlinked open file goes at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->hard_remove = 1;
    return fuse_get_context()->private_data;
}

int onGetattr(const char* path, struct stat* status, fuse_file_info* file)
{
    if (file)
        return answer(::fstat(static_cast<int>(file->fh), status));
    return answer(::fstatat(under(), relative(path), status, AT_SYMLINK_NOFOLLOW));
}

int onAccess(const char* path, int mode)
{
    return answer(::faccessat(under(), relative(path), mode, 0));
}

int onMkdir(const char* path, mode_t mode)
{
    return answer(::mkdirat(under(), relative(path), mode));
}

int onUnlink(const char* path)
{
    return answer(::unlinkat(under(), relative(path), 0));
}

int onRmdir(const char* path)
{
    return answer(::unlinkat(under(), relative(path), AT_REMOVEDIR));
}

int onRename(const char* from, const char* to, unsigned int flags)
{
    if (owner().refuseRename())
        return -EIO;
    return answer(::renameat2(under(), relative(from), under(), relative(to), flags));
}

int onChmod(const char* path, mode_t mode, fuse_file_info* file)
{
    if (file)
        return answer(::fchmod(static_cast<int>(file->fh), mode));
    return answer(::fchmodat(under(), relative(path), mode, 0));
}

int onChown(const char* path, uid_t user, gid_t group, fuse_file_info* file)
{
    if (file)
        return answer(::fchown(static_cast<int>(file->fh), user, group));
    return answer(::fchownat(under(), relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

int onTruncate(const char* path, off_t size, fuse_file_info* file)
{
    if (file)
        return answer(::ftruncate(static_cast<int>(file->fh), size));
    const int fd = ::openat(under(), relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int result = answer(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int onUtimens(const char* path, const timespec times[2], fuse_file_info* file)
{
    if (file)
        return answer(::futimens(static_cast<int>(file->fh), times));
    return answer(::utimensat(under(), relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int openFile(const char* path, int flags, mode_t mode, fuse_file_info* file)
{
    const int fd = ::openat(under(), relative(path), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int onOpen(const char* path, fuse_file_info* file)
{
    return openFile(path, file->flags, 0, file);
}

int onCreate(const char* path, mode_t mode, fuse_file_info* file)
{
    return openFile(path, file->flags | O_CREAT, mode, file);
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    const ssize_t done = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int onWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    const ssize_t done = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int onStatfs(const char*, struct statvfs* status)
{
    return answer(::fstatvfs(under(), status));
}

int onRelease(const char*, fuse_file_info* file)
{
    return answer(::close(static_cast<int>(file->fh)));
}

int onFsync(const char*, int dataOnly, fuse_file_info* file)
{
    const int fd = static_cast<int>(file->fh);
    return answer(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags)
{
    const int fd = ::openat(under(), relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return -errno;
    }
    while (const dirent* entry = ::readdir(entries))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(entries);
    return 0;
}

// The fault: a folder's entries never reach the disk, as far as its fsync can tell; or, on a
// slow folder, they do, a long time later.
int onFsyncdir(const char*, int dataOnly, fuse_file_info*)
{
    UnsyncableFolder& folder = owner();
    if (folder.slowSync().count() == 0) {
        folder.countRefusedSync();
        return -EIO;
    }
    folder.markSyncing(true);
    folder.waitForDisk();
    const int result = answer(dataOnly ? ::fdatasync(folder.under()) : ::fsync(folder.under()));
    folder.markSyncing(false);
    return result;
}

fuse_operations passThrough()
{
    fuse_operations operations{};
    operations.init = onInit;
    operations.getattr = onGetattr;
    operations.access = onAccess;
    operations.mkdir = onMkdir;
    operations.unlink = onUnlink;
    operations.rmdir = onRmdir;
    operations.rename = onRename;
    operations.chmod = onChmod;
    operations.chown = onChown;
    operations.truncate = onTruncate;
    operations.utimens = onUtimens;
    operations.open = onOpen;
    operations.create = onCreate;
    operations.read = onRead;
    operations.write = onWrite;
    operations.statfs = onStatfs;
    operations.release = onRelease;
    operations.fsync = onFsync;
    operations.readdir = onReaddir;
    operations.fsyncdir = onFsyncdir;
    return operations;
}

} // namespace

UnsyncableFolder::UnsyncableFolder(const QString& folder) : m_folder(folder)
{
    mount();
}

UnsyncableFolder::UnsyncableFolder(const QString& folder, std::chrono::milliseconds slowSync)
    : m_folder(folder), m_slowSync(slowSync)
{
    mount();
}

bool UnsyncableFolder::refuseRename()
{
    if (!m_failRenames)
        return false;
    ++m_refusedRenames;
    return true;
}

void UnsyncableFolder::markSyncing(bool syncing)
{
    if (syncing)
        ++m_slowSyncs;
    m_syncing = syncing;
}

void UnsyncableFolder::waitForDisk()
{
    std::unique_lock lock(m_diskMutex);
    m_diskCaughtUp.wait_for(lock, m_slowSync, [this] { return m_caughtUp; });
}

void UnsyncableFolder::catchUp()
{
    {
        const std::lock_guard lock(m_diskMutex);
        m_caughtUp = true;
    }
    m_diskCaughtUp.notify_all();
}

void UnsyncableFolder::mount()
{
    QDir().mkpath(m_folder);
    const QByteArray path = QFile::encodeName(m_folder);
    m_under = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_under < 0)
        return;

    static const fuse_operations operations = passThrough();
    char program[] = "tolvane-unsyncable-folder";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse* filesystem = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!filesystem)
        return;
    if (fuse_mount(filesystem, path.constData()) != 0) {
        fuse_destroy(filesystem);
        return;
    }
    m_fuse = filesystem;
    // One request at a time, served while the test's own thread waits for its answer.
    m_loop = std::thread([filesystem] { fuse_loop(filesystem); });
}

UnsyncableFolder::~UnsyncableFolder()
{
    // A slow sync under way would keep the filesystem's loop from ending for its whole time.
    catchUp();
    if (m_fuse)
        unmount();
    if (m_under >= 0)
        ::close(m_under);
}

void UnsyncableFolder::unmount()
{
    // Unmounting ends the connection, which ends the loop. Without root, libfuse's own unmount
    // goes through fusermount3.
    fuse_exit(m_fuse);
    const bool detached = ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH) == 0;
    if (!detached)
        fuse_unmount(m_fuse);
    // The loop sees that it is to end only once it has served one more request. Where the
    // unmount failed (a fusermount3 that cannot update /etc/mtab, as in a bare root), it still
    // waits for one: this look at the folder is it. Elsewhere the look reaches the folder below.
    struct stat status;
    ::stat(QFile::encodeName(m_folder).constData(), &status);
    m_loop.join();
    if (detached)
        fuse_unmount(m_fuse);
    fuse_destroy(m_fuse);
    m_fuse = nullptr;
}

#else

// Built without libfuse: the folder is never mounted.
UnsyncableFolder::UnsyncableFolder(const QString& folder) : m_folder(folder) {}
UnsyncableFolder::UnsyncableFolder(const QString& folder, std::chrono::milliseconds slowSync)
    : m_folder(folder), m_slowSync(slowSync)
{
}
UnsyncableFolder::~UnsyncableFolder() = default;
bool UnsyncableFolder::refuseRename()
{
    return false;
}
void UnsyncableFolder::markSyncing(bool) {}
void UnsyncableFolder::waitForDisk() {}
void UnsyncableFolder::catchUp() {}
void UnsyncableFolder::mount() {}
void UnsyncableFolder::unmount() {}

#endif
