#include "FaultInjection.h"

#include "UnsyncableFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString fillerName = QStringLiteral(".filler");

} // namespace

std::optional<bool> answerInChild(const std::function<bool()>& work, int patienceMs,
                                  std::optional<qint64> fileSizeLimit)
{
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(*fileSizeLimit),
                               static_cast<rlim_t>(*fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
        }
        _exit(work() ? 1 : 0);
    }
    const QDeadlineTimer deadline(patienceMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        QThread::msleep(5);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

QString describe(std::optional<bool> answer)
{
    if (!answer)
        return QStringLiteral("crashed or hung");
    return *answer ? QStringLiteral("true") : QStringLiteral("false");
}

SmallTmpfs::SmallTmpfs(const QString& folder, int kibibytes) : m_folder(folder)
{
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                        options.constData()) == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill()
{
    const int fd = ::open(QFile::encodeName(m_folder + QLatin1Char('/') + fillerName).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Whole blocks first, then single bytes for whatever is left of the last one.
    while (::write(fd, block.constData(), block.size()) > 0) {
    }
    while (::write(fd, block.constData(), 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallTmpfs::release()
{
    QFile::remove(m_folder + QLatin1Char('/') + fillerName);
}

FailingFolder::FailingFolder(Fault fault, const QString& folder)
{
    if (fault == Fault::FullDisk)
        m_disk = std::make_unique<SmallTmpfs>(folder, 64);
    else
        m_renames = std::make_unique<UnsyncableFolder>(folder);
}

FailingFolder::~FailingFolder() = default;

QString FailingFolder::notMounted() const
{
    if (m_disk)
        return m_disk->mounted() ? QString()
                                 : QStringLiteral("mounting a tmpfs is not permitted here");
    return m_renames->mounted()
               ? QString()
               : QStringLiteral("mounting a FUSE filesystem is not permitted here");
}

bool FailingFolder::fail()
{
    if (m_disk)
        return m_disk->fill();
    m_renames->failRenames(true);
    m_refusedBefore = m_renames->refusedRenames();
    return true;
}

bool FailingFolder::met() const
{
    // A full disk refuses every write that needs room, and every write needs some.
    return m_disk || m_renames->refusedRenames() > m_refusedBefore;
}

void FailingFolder::recover()
{
    if (m_disk)
        m_disk->release();
    else
        m_renames->failRenames(false);
}
