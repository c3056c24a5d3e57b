// libinput's reading of the quirk Tolvane installs, against the devices the evdev bridge really
// makes: with udev running in the guest, which names them as a desktop's udev does, libinput
// gives the output device ModelBouncingKeys (so its fast clicks are not dropped as bounces) and
// no other device anything of Tolvane's; and libinput itself, reading the output device, turns
// the bridge's clicks a millisecond apart into as many clicks only with the quirk. Runs in the
// test guest, as root.

#include "DroppedEvents.h"
#include "EvdevBridge.h"
#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "GuestTestMain.h"
#include "KeyTables.h"
#include "LibinputDataFolder.h"
#include "StopProcess.h"
#include "UdevDaemon.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <time.h>

class LibinputQuirkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void onlyTheOutputDeviceTakesTheQuirk_data();
    void onlyTheOutputDeviceTakesTheQuirk();
    void libinputPassesEveryClickOnlyWithTheQuirk_data();
    void libinputPassesEveryClickOnlyWithTheQuirk();

private:
    UdevDaemon m_udev;
    EvdevBridge m_bridge;
    Engine m_engine;
    FakeKeyboard m_keyboard;
};

namespace
{

const QByteArray outputName = "Tolvane output";
const QByteArray passThroughPhys = "tolvane/pass-through";

QString run(const QString& program, const QStringList& arguments, int* status = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// The quirk file of this build, or none.
QString tolvanes(bool withTolvanes)
{
    return withTolvanes ? QStringLiteral(QUIRK_FILE) : QString();
}

// A click every millisecond, each the bridge's press and release, on an absolute deadline.
void clickEveryMillisecond(Bridge& bridge, int clicks)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < clicks; ++i) {
        bridge.postClick();
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

} // namespace

void LibinputQuirkTest::initTestCase()
{
    QVERIFY(m_udev.start());

    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
    QVERIFY(m_bridge.connectListener(m_engine));
    QTRY_COMPARE(EventDevice::named(outputName).size(), 1);
    QTRY_VERIFY(
        std::ranges::any_of(EventDevice::withPhys(passThroughPhys), [&](const QString& path) {
            return EventDevice::identity(path).name == m_keyboard.name();
        }));
    QVERIFY(m_udev.settle());
}

void LibinputQuirkTest::cleanupTestCase()
{
    m_udev.stop();
}

void LibinputQuirkTest::onlyTheOutputDeviceTakesTheQuirk_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("withTolvanes");
    QTest::addColumn<bool>("bouncing");

    const QString output = EventDevice::named(outputName).value(0);
    QTest::newRow("output") << output << true << true;
    // libinput's own quirks leave the output device debounced: the setting is Tolvane's.
    QTest::newRow("output, libinput's quirks alone") << output << false << false;
    for (const QString& passThrough : EventDevice::withPhys(passThroughPhys)) {
        QTest::addRow("pass-through device %s", qPrintable(passThrough))
            << passThrough << true << false;
    }
    QTest::newRow("the user's keyboard") << m_keyboard.eventDevice() << true << false;
}

void LibinputQuirkTest::onlyTheOutputDeviceTakesTheQuirk()
{
    QFETCH(QString, device);
    QFETCH(bool, withTolvanes);
    QFETCH(bool, bouncing);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(copyLibinputQuirks(folder.path(), tolvanes(withTolvanes)));
    QVERIFY(!device.isEmpty());
    int status = -1;
    const QString quirks = run(QStringLiteral("libinput"),
                               {QStringLiteral("quirks"), QStringLiteral("list"),
                                QStringLiteral("--data-dir"), folder.path(), device},
                               &status);
    QVERIFY2(status == 0, qPrintable(quirks));
    QVERIFY2(quirks.contains(QStringLiteral("ModelBouncingKeys=1")) == bouncing,
             qPrintable(quirks));
}

void LibinputQuirkTest::libinputPassesEveryClickOnlyWithTheQuirk_data()
{
    QTest::addColumn<bool>("withTolvanes");
    QTest::newRow("with Tolvane's quirk") << true;
    QTest::newRow("libinput's quirks alone") << false;
}

// libinput as a compositor runs it, on the output device alone. A digit typed after the clicks
// marks their end: libinput hands on a device's events in order, so every click it passes is
// out by then, and it releases the button once its debounce time is over. On a loaded machine
// libinput can fall further behind than the kernel keeps events for it (DroppedEvents): such a
// run of clicks is made again, and one without a miss must give every click.
void LibinputQuirkTest::libinputPassesEveryClickOnlyWithTheQuirk()
{
    QFETCH(bool, withTolvanes);
    LibinputDataFolder data;
    QVERIFY(data.fill(tolvanes(withTolvanes)));
    QTemporaryDir logFolder;
    QVERIFY(logFolder.isValid());
    const QString dropLog = logFolder.filePath(QStringLiteral("dropped"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    preloadDropProbe(environment, dropLog);
    QProcess libinput;
    libinput.setProcessEnvironment(environment);
    libinput.start(QStringLiteral("libinput"),
                   {QStringLiteral("debug-events"), QStringLiteral("--show-keycodes"),
                    QStringLiteral("--device"), EventDevice::named(outputName).first()});
    QVERIFY(libinput.waitForStarted());
    auto stop = qScopeGuard([&] { stopProcess(libinput, 10000); });
    QString seen;
    const auto read = [&] {
        libinput.waitForReadyRead(100);
        seen += QString::fromUtf8(libinput.readAllStandardOutput());
        return seen;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read().contains(QStringLiteral("DEVICE_ADDED")), 30000);
    QVERIFY(dropProbeLoaded(libinput.processId()));

    constexpr int clicks = 200;
    constexpr int attempts = 10;
    const QString pressed = QStringLiteral("BTN_LEFT (272) pressed");
    const QString released = QStringLiteral("BTN_LEFT (272) released");
    const QString marked = QStringLiteral("KEY_1 (2) released");
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const qsizetype from = seen.size();
        const qsizetype dropsBefore = droppedEvents(dropLog, outputName);
        clickEveryMillisecond(m_bridge, clicks);
        m_bridge.postKey(digits[1]);
        const auto run = [&] { return seen.mid(from); };
        QTRY_VERIFY_WITH_TIMEOUT(read().mid(from).contains(marked) &&
                                     run().count(pressed) == run().count(released),
                                 30000);
        const qsizetype passed = run().count(pressed);
        const qsizetype drops = droppedEvents(dropLog, outputName) - dropsBefore;
        qInfo("clicks %d, passed by libinput %lld; it missed events %lld times", clicks,
              qlonglong(passed), qlonglong(drops));
        if (!withTolvanes) {
            QVERIFY2(passed < clicks / 2, qPrintable(QString::number(passed)));
            return;
        }
        if (drops > 0)
            continue;
        QCOMPARE(passed, qsizetype(clicks));
        return;
    }
    QFAIL("libinput missed events of the output device in every run: too slow a machine to judge");
}

TOLVANE_GUEST_TEST_MAIN(LibinputQuirkTest, QGuiApplication)
#include "LibinputQuirkTest.moc"
