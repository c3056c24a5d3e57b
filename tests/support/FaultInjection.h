#pragma once

#include <QString>
#include <functional>
#include <optional>

// Faults injected for real: a child process whose files may not grow past a size, and a small
// tmpfs that fills up.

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
