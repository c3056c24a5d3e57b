#pragma once

#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class UnsyncableFolder;

// Faults injected for real: a child process whose files may not grow past a size, a small
// tmpfs that fills up, and a folder in which no write lands.

// Runs work in a forked child and answers what it answered; absent when the child crashed or
// had not finished after patienceMs (it is killed then). With a file size limit, every write
// past it fails with EFBIG in the child (SIGXFSZ is ignored there), as on a full quota.
std::optional<bool> answerInChild(const std::function<bool()>& work, int patienceMs,
                                  std::optional<qint64> fileSizeLimit = std::nullopt);

// "true", "false", or "crashed or hung", for comparing what a child answered.
QString describe(std::optional<bool> answer);

// A tmpfs of a few KiB mounted on a folder for the life of the object. Mounting needs root (or
// CAP_SYS_ADMIN); mounted() says whether it worked.
class SmallTmpfs
{
public:
    SmallTmpfs(const QString& folder, int kibibytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    // Takes every free byte with a filler file, so the next write that needs room fails with
    // ENOSPC; release() gives the room back.
    bool fill();
    void release();

private:
    QString m_folder;
    bool m_mounted = false;
};

// A folder in which no write lands while the fault is on, mounted over the folder for the life of
// the object. Each fault stops a write at its own step: a full disk before the new file is whole
// (ENOSPC), a failing rename once it is whole but before it replaces the old one (EIO).
class FailingFolder
{
public:
    enum class Fault { FullDisk, FailingRename };

    FailingFolder(Fault fault, const QString& folder);
    ~FailingFolder();
    FailingFolder(const FailingFolder&) = delete;
    FailingFolder& operator=(const FailingFolder&) = delete;

    // Why the folder could not be mounted here, for a skip; empty once it is mounted.
    QString notMounted() const;
    // Turns the fault on; false when it could not be.
    bool fail();
    // Whether a write met the fault since it was turned on.
    bool met() const;
    // Turns it off: the next write lands.
    void recover();

private:
    std::unique_ptr<SmallTmpfs> m_disk;
    std::unique_ptr<UnsyncableFolder> m_renames;
    int m_refusedBefore = 0;
};

Q_DECLARE_METATYPE(FailingFolder::Fault)
