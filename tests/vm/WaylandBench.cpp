// Not a test: measures, on sway or on Weston on DRM in the test guest (the compositor named by
// the first argument; Weston needs guest.sh run --gpu) and at the recording client in front, the
// clicks per second that Tolvane's click macro at 0.001 s gives beside a minimal uinput poster
// with the same libinput quirk, and the delay Tolvane's pass-through adds to each of the user's
// keys (with and without Tolvane running); and, to tell where clicks go missing, what Tolvane
// posted against what the client got and the CPU time a click costs Tolvane and the poster.
// Prints one line per figure; bench/wayland.sh runs it.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "FakePointer.h"
#include "LibinputDataFolder.h"
#include "MacroOutput.h"
#include "PrivateFolders.h"
#include "Recording.h"
#include "ReferencePoster.h"
#include "StopProcess.h"
#include "SwaySession.h"
#include "TestGuest.h"
#include "TolvaneStatus.h"
#include "UdevDaemon.h"
#include "WestonSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{

// Clicks on Tab every 0.001 s.
const QByteArray settings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";
const QByteArray posterName = "Tolvane reference poster";
constexpr int patience = 60000;
constexpr int seconds = 3;
constexpr int keySamples = 200;

qint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Tolvane's quirk, and the same for the poster's device.
bool writeQuirks(const QString& path)
{
    QFile tolvanes(QStringLiteral(QUIRK_FILE));
    QFile quirks(path);
    if (!tolvanes.open(QIODevice::ReadOnly) || !quirks.open(QIODevice::WriteOnly))
        return false;
    const QByteArray poster = "\n[Tolvane reference poster]\nMatchName=" + posterName +
                              "\nMatchUdevType=mouse\nModelBouncingKeys=1\n";
    return quirks.write(tolvanes.readAll() + poster) > 0;
}

// The client's click presses per second over `seconds` from the first one that comes.
double clickRate(Recording& client)
{
    if (!client.waitFor([](const auto& events) { return clicks(events, true) > 0; }, patience))
        return 0;
    const QList<RecordedEvent> first = client.events();
    const qint64 start = std::find_if(first.begin(), first.end(), [](const RecordedEvent& e) {
                             return e.isButton(true);
                         })->received;
    QTest::qWait(seconds * 1000 + 500);
    const QList<RecordedEvent> events = client.events();
    const qsizetype presses = countEvents(events, [start](const RecordedEvent& e) {
        return e.isButton(true) && e.received < start + seconds * 1000000;
    });
    return double(presses) / seconds;
}

struct Spread {
    qint64 median = 0;
    qint64 p99 = 0;
};

// From the write of each key press on the user's keyboard to the client's reading of it.
Spread keyDelays(FakeKeyboard& keyboard, Recording& client)
{
    QList<qint64> delays;
    for (int i = 0; i < keySamples; ++i) {
        client.clear();
        const qint64 sent = monotonicMicroseconds();
        if (!keyboard.send({KeyEvent::press(KEY_A)}))
            break;
        const bool arrived = client.waitFor(
            [](const auto& events) { return !events.isEmpty() && events.last().press; }, 10000);
        if (arrived)
            delays << client.events().last().received - sent;
        keyboard.send({KeyEvent::release(KEY_A)});
        client.waitFor([](const auto& events) { return !events.isEmpty() && !events.last().press; },
                       10000);
    }
    if (delays.isEmpty())
        return {};
    std::sort(delays.begin(), delays.end());
    return {delays.at(delays.size() / 2), delays.at((delays.size() * 99) / 100)};
}

// The CPU time a process has used so far, in microseconds (user and system, all its threads).
qint64 cpuMicroseconds(const QString& statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the name in parentheses; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

qint64 cpuMicroseconds(qint64 pid)
{
    return cpuMicroseconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

// The CPU time of each of the process's threads, by thread id and name.
QMap<QString, qint64> threadCpu(qint64 pid)
{
    QMap<QString, qint64> threads;
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(folder + QLatin1Char('/') + task + QStringLiteral("/comm"));
        const QString comm =
            name.open(QIODevice::ReadOnly) ? QString::fromUtf8(name.readAll().trimmed()) : task;
        threads.insert(task + QLatin1Char(' ') + comm,
                       cpuMicroseconds(folder + QLatin1Char('/') + task + QStringLiteral("/stat")));
    }
    return threads;
}

// The compositor the figures are taken on, and what the bench needs of it.
class Desktop
{
public:
    virtual ~Desktop() = default;
    // True once it accepts clients; needs udev and the user's keyboard.
    virtual bool start() = 0;
    virtual QString log() = 0;
    virtual QProcessEnvironment clientEnvironment() const = 0;
    virtual Recording::Size clientSize() const = 0;
    // Gives the window of the client the keyboard focus, with the pointer on it.
    virtual bool bringToFront(Recording& client) = 0;
    // The real tolvane as the session's client; true once it says it is connected.
    virtual bool startTolvane(QProcess& process, const QString& home, const QByteArray& saved) = 0;
    // Whether the compositor has taken the input device named `name`.
    virtual bool hasInput(const QString& name) = 0;
};

class Sway : public Desktop
{
public:
    bool start() override { return m_sway.start(); }
    QString log() override { return m_sway.log(); }
    QProcessEnvironment clientEnvironment() const override { return m_sway.clientEnvironment(); }
    Recording::Size clientSize() const override { return Recording::Size::Window; }
    bool bringToFront(Recording& client) override
    {
        return m_sway.pointAt(client.processId()) && m_sway.focus(client.processId()) &&
               client.waitForFocus(patience);
    }
    bool startTolvane(QProcess& process, const QString& home, const QByteArray& saved) override
    {
        return m_sway.startTolvane(process, home, saved);
    }
    bool hasInput(const QString& name) override { return m_sway.hasInput(name); }

private:
    SwaySession m_sway;
};

// The client is full screen; the user's mouse clicks it at the screen's bottom right corner,
// where no window of Tolvane's is placed. Tolvane runs as root, as the compositor does.
class Weston : public Desktop
{
public:
    bool start() override { return m_mouse.plugIn() && m_weston.start(); }
    QString log() override { return m_weston.log(); }
    QProcessEnvironment clientEnvironment() const override { return m_weston.clientEnvironment(); }
    Recording::Size clientSize() const override { return Recording::Size::FullScreen; }
    bool bringToFront(Recording& client) override
    {
        // A window just shown may take the focus a moment later.
        client.waitFor([&](const QList<RecordedEvent>&) { return !client.hasFocus(); }, 3000);
        const bool clicked = m_mouse.move(10000, 10000) && m_mouse.move(-20, -20) &&
                             m_mouse.click() && client.waitForFocus(patience);
        QTest::qWait(300);
        return clicked;
    }
    bool startTolvane(QProcess& process, const QString& home, const QByteArray& saved) override
    {
        QDir().mkpath(home + QStringLiteral("/config/tolvane"));
        QFile file(home + QStringLiteral("/config/tolvane/settings.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(saved) < 0)
            return false;
        file.close();
        QProcessEnvironment environment = clientEnvironment();
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(TOLVANE_BINARY), QStringList{});
        if (!process.waitForStarted(patience))
            return false;
        return waitForTolvaneStatus(home, connectedStatus, patience);
    }
    // Weston opens each device libinput takes itself: whether one of its files is the device's.
    bool hasInput(const QString& name) override
    {
        const QStringList devices = EventDevice::named(name.toUtf8());
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "weston")
                continue;
            const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
            for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
                if (devices.contains(fd.symLinkTarget()))
                    return true;
            }
        }
        return false;
    }

private:
    FakePointer m_mouse;
    WestonSession m_weston{WestonSession::Backend::Drm};
};

int fail(const char* what)
{
    std::fprintf(stderr, "wayland bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!insideTestGuest())
        return fail("runs only inside the test guest (bench/wayland.sh boots one)");
    const QByteArray name = argc > 1 ? QByteArray(argv[1]) : QByteArrayLiteral("sway");
    if (name != "sway" && name != "weston")
        return fail("the compositor is sway or weston");
    QTemporaryDir home;
    QTemporaryDir tolvaneHome;
    QTemporaryDir quirkFolder;
    if (!home.isValid() || !tolvaneHome.isValid() || !quirkFolder.isValid())
        return 1;
    usePrivateXdgFolders(home, TempFolder::Shared);
    QCoreApplication application(argc, argv);
    std::unique_ptr<Desktop> desktop;
    if (name == "sway")
        desktop = std::make_unique<Sway>();
    else
        desktop = std::make_unique<Weston>();

    UdevDaemon udev;
    LibinputDataFolder libinputData;
    const QString quirks = quirkFolder.filePath(QStringLiteral("50-tolvane.quirks"));
    if (!udev.start() || !writeQuirks(quirks) || !libinputData.fill(quirks))
        return fail("no udev or quirks");
    QProcess::execute(QStringLiteral("chgrp"),
                      {QStringLiteral("input"), QStringLiteral("/dev/uinput")});
    ::chmod("/dev/uinput", 0660);
    FakeKeyboard keyboard;
    if (!keyboard.plugIn() || !udev.settle())
        return fail("no keyboard");
    if (!desktop->start())
        return fail(qPrintable(desktop->log()));
    Recording client;
    if (!client.start(desktop->clientEnvironment(), QStringLiteral("Recording"),
                      desktop->clientSize()) ||
        !desktop->bringToFront(client))
        return fail("no client in front");

    const Spread alone = keyDelays(keyboard, client);

    QProcess tolvane;
    if (!desktop->startTolvane(tolvane, tolvaneHome.path(), settings))
        return fail("Tolvane did not connect");
    // Its window came in front; the client goes back there, the pointer first.
    if (!desktop->bringToFront(client))
        return fail("the client did not get the focus back");
    // Tolvane takes the keyboard once it is no longer in front: the keys come by its pass-through.
    QTest::qWait(2000);
    const Spread through = keyDelays(keyboard, client);

    EventDevice output(EventDevice::named("Tolvane output").value(0));
    client.clear();
    qsizetype posted = 0;
    qsizetype received = 0;
    double tolvanes = 0;
    {
        // What Tolvane posted against what reached the client, for the whole run.
        PostedCounter counter(output, BTN_LEFT);
        const qint64 cpuBefore = cpuMicroseconds(tolvane.processId());
        const QMap<QString, qint64> threadsBefore = threadCpu(tolvane.processId());
        keyboard.send(taps({KEY_TAB}));
        tolvanes = clickRate(client);
        keyboard.send(taps({KEY_TAB}));
        const qint64 cpuUsed = cpuMicroseconds(tolvane.processId()) - cpuBefore;
        const QMap<QString, qint64> threadsAfter = threadCpu(tolvane.processId());
        for (auto thread = threadsAfter.begin(); thread != threadsAfter.end(); ++thread) {
            const qint64 used = thread.value() - threadsBefore.value(thread.key());
            if (used > 0)
                std::printf("Tolvane's thread %s while clicking: %lld us\n",
                            qPrintable(thread.key()), qlonglong(used));
        }
        QTest::qWait(1000);
        counter.stop();
        std::printf("Tolvane's CPU time while clicking: %lld us for %d clicks, %.1f us a click\n",
                    qlonglong(cpuUsed), counter.presses(),
                    counter.presses() > 0 ? double(cpuUsed) / counter.presses() : 0.0);
        posted = counter.presses();
        received = clicks(client.events(), true);
    }

    ReferencePoster poster;
    if (!poster.start(posterName))
        return fail("no poster");
    if (!QTest::qWaitFor([&] { return desktop->hasInput(QString::fromUtf8(posterName)); },
                         patience))
        return fail("the compositor did not take the poster");
    const auto posterRate = [&](bool skipMissed) {
        client.clear();
        std::thread posting([&] { poster.run((seconds + 2) * 1000, skipMissed); });
        const double rate = clickRate(client);
        posting.join();
        QTest::qWait(1000);
        return rate;
    };
    const double posters = posterRate(false);
    std::printf("the poster's CPU time while clicking: %.1f us a click\n", poster.cpuPerClick());
    const double skipping = posterRate(true);
    stopProcess(tolvane, 10000);

    std::printf("clicks/s at the client through %s, interval 0.001 s: Tolvane %.1f, reference "
                "poster %.1f, ratio %.3f (target >= 0.95)\n",
                name.constData(), tolvanes, posters, posters > 0 ? tolvanes / posters : 0.0);
    std::printf("clicks/s of the poster when it gives up missed deadlines as a repeating timer "
                "does: %.1f\n",
                skipping);
    std::printf("clicks Tolvane posted in its whole run %lld, presses at the client %lld\n",
                qlonglong(posted), qlonglong(received));
    std::printf("key press delay, user's keyboard to client (%d keys): without Tolvane median %lld "
                "us p99 %lld us; through Tolvane median %lld us p99 %lld us; added median %lld "
                "us p99 %lld us\n",
                keySamples, qlonglong(alone.median), qlonglong(alone.p99),
                qlonglong(through.median), qlonglong(through.p99),
                qlonglong(through.median - alone.median), qlonglong(through.p99 - alone.p99));
    std::fflush(stdout);
    std::_Exit(0);
}
