#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct fuse;

// A folder whose own fsync fails with EIO, as on a disk or a network filesystem that cannot
// flush a folder's entries, while every other operation reaches the files in it: a FUSE
// filesystem mounted over the folder itself, passing everything through to what lies under the
// mount. Once it is gone the folder holds exactly what was written through it. Mounting needs
// /dev/fuse and root (or fusermount3); mounted() says whether it worked.
//
// Made slow instead, the folder's fsync succeeds, but only after the given time, as on a disk
// that is busy elsewhere: whoever saves into it waits that long. The filesystem serves one
// request at a time, so every other request waits behind the sync too. Once the disk catches up
// (catchUp()), the sync under way ends at once, and so does every later one.
//
// Either way, while failRenames(true) holds, every rename in the folder fails with EIO, as on a
// disk that errs just as a new file is to replace the old one: everything up to the rename has
// worked, and the old file stays in place.
class UnsyncableFolder
{
public:
    explicit UnsyncableFolder(const QString& folder);
    UnsyncableFolder(const QString& folder, std::chrono::milliseconds slowSync);
    ~UnsyncableFolder();
    UnsyncableFolder(const UnsyncableFolder&) = delete;
    UnsyncableFolder& operator=(const UnsyncableFolder&) = delete;

    bool mounted() const { return m_fuse != nullptr; }
    // How many times a folder's fsync was refused, so a test knows the fault was met.
    int refusedSyncs() const { return m_refusedSyncs.load(); }
    // Of a slow folder: the syncs begun, and whether one is under way now.
    int slowSyncs() const { return m_slowSyncs.load(); }
    bool syncing() const { return m_syncing.load(); }
    void catchUp();
    void failRenames(bool fail) { m_failRenames = fail; }
    // How many renames were refused, so a test knows the fault was met.
    int refusedRenames() const { return m_refusedRenames.load(); }

    // Used by the filesystem's operations.
    int under() const { return m_under; }
    void countRefusedSync() { ++m_refusedSyncs; }
    // Whether a rename is to fail now; counts it if so.
    bool refuseRename();
    std::chrono::milliseconds slowSync() const { return m_slowSync; }
    void markSyncing(bool syncing);
    // Waits as long as the slow sync takes, or until the disk has caught up.
    void waitForDisk();

private:
    void mount();
    void unmount();

    QString m_folder;
    int m_under = -1; // the folder below the mount
    fuse* m_fuse = nullptr;
    std::thread m_loop;
    std::atomic<int> m_refusedSyncs{0};
    std::atomic<bool> m_failRenames{false};
    std::atomic<int> m_refusedRenames{0};
    std::chrono::milliseconds m_slowSync{0}; // none: the sync is refused
    std::atomic<int> m_slowSyncs{0};
    std::atomic<bool> m_syncing{false};
    std::mutex m_diskMutex;
    std::condition_variable m_diskCaughtUp;
    bool m_caughtUp = false;
};
