// Programs of the session that call the running Tolvane on its session bus as fast as they can,
// checked with the real program on a real X server (Xvfb): the calls never pile up in Tolvane,
// the window comes forward a few times a second at most, and later launches and commands are
// still answered.

#include "SessionFixture.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>

namespace
{

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_TEST_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOLVANE_TEST_ASAN)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

// How many calls a flood sends at most, in its 5 s. Built with the sanitizers, Tolvane reads each
// call many times slower, and a flood as large as the plain build's takes minutes to drain, far
// past the last call's patience.
const QString floodCalls =
    builtWithAddressSanitizer ? QStringLiteral("100000") : QStringLiteral("400000");

// AddressSanitizer keeps what is freed in quarantine (256 MiB of it), which would hide what the
// program itself holds.
QProcessEnvironment withSmallQuarantine(QProcessEnvironment env)
{
    if (builtWithAddressSanitizer) {
        const QString options = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS",
                   options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=1");
    }
    return env;
}

// Floods the Tolvane on the bus at ADDRESS from a process of its own, bounded in count and in
// time, and answers how many calls it sent; -1 unless its last call, which waits for the reply,
// was answered: it ends once every call before it has been taken or refused.
long flood(const QString& address, const QStringList& options)
{
    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(TOLVANE_ACTIVATE_FLOOD, QStringList{address, appId, floodCalls, "5"} + options);
    if (!flood.waitForFinished(180000) || flood.exitStatus() != QProcess::NormalExit ||
        flood.exitCode() != 0)
        return -1;
    const long sent = flood.readAllStandardOutput().trimmed().toLong();
    qInfo("%ld calls sent", sent);
    return sent;
}

// The most memory the process has held resident, in MiB, from /proc.
qint64 peakResidentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

} // namespace

class FloodTest : public QObject, protected SessionFixture
{
    Q_OBJECT
public:
    explicit FloodTest(XvfbServer& server) : SessionFixture(server.display()) {}

private Q_SLOTS:
    void init() { initSession(); }
    void cleanup() { cleanupSession(); }

    void aFloodOfActivateCallsRaisesTheWindowNowAndThen_data();
    void aFloodOfActivateCallsRaisesTheWindowNowAndThen();
    void aFloodOfActionsNeverPilesUp_data();
    void aFloodOfActionsNeverPilesUp();
};

void FloodTest::aFloodOfActivateCallsRaisesTheWindowNowAndThen_data()
{
    QTest::addColumn<bool>("noReply");
    QTest::newRow("replies wanted") << false;
    // The bus then has no limit on the calls on their way.
    QTest::newRow("no reply wanted") << true;
}

void FloodTest::aFloodOfActivateCallsRaisesTheWindowNowAndThen()
{
    QFETCH(bool, noReply);
    useRoute(true);
    QProcess* running = startTolvane({}, withSmallQuarantine(environment()));
    QVERIFY(!waitForWindow().isEmpty());
    QVERIFY(readyStatusFile() != 0);
    StartupMessages messages(m_display);
    QVERIFY(messages.connected());

    // Enough calls to bury a Tolvane that keeps each one.
    QVERIFY(flood(m_bus->address(), noReply ? QStringList{"--no-reply"} : QStringList{}) > 0);

    // A later launch is answered.
    handOver(environment(BusView::Address, "after-the-flood_TIME1"), "after-the-flood_TIME1");
    const QStringList ended = messages.received();
    const auto raises = std::count_if(ended.begin(), ended.end(), [](const QString& message) {
        return message.startsWith("remove: ID=flood-");
    });
    qInfo("%lld raises", static_cast<long long>(raises));
    // A few a second while the flood lasts, not one a call.
    QVERIFY2(raises < 100, qPrintable(QString::number(raises)));
    const qint64 peak = peakResidentMiB(running->processId());
    qInfo("peak resident memory %lld MiB", static_cast<long long>(peak));
    // Generous: the calls must not pile up (one that kept each grew by hundreds of MiB).
    QVERIFY2(peak > 0 && peak < 120, qPrintable(QString::number(peak)));
    QCOMPARE(running->state(), QProcess::Running);
}

void FloodTest::aFloodOfActionsNeverPilesUp_data()
{
    aFloodOfActivateCallsRaisesTheWindowNowAndThen_data();
}

void FloodTest::aFloodOfActionsNeverPilesUp()
{
    QFETCH(bool, noReply);
    useRoute(true);
    QProcess* running = startTolvane({}, withSmallQuarantine(environment()));
    QVERIFY(!waitForWindow().isEmpty());
    QVERIFY(readyStatusFile() != 0);

    // Those beyond the few waiting are refused, not kept.
    QStringList options{"--action=stop-all"};
    if (noReply)
        options << "--no-reply";
    QVERIFY(flood(m_bus->address(), options) > 0);
    const qint64 peak = peakResidentMiB(running->processId());
    qInfo("peak resident memory %lld MiB", static_cast<long long>(peak));
    QVERIFY2(peak > 0 && peak < 120, qPrintable(QString::number(peak)));
    // The command line is answered after it.
    QProcess* later = startTolvane({"--toggle-click"});
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(running->state(), QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(FloodTest, QCoreApplication)
#include "FloodTest.moc"
