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

// How long a flood lasts at most, and how many calls it sends at most meanwhile (on a busy
// machine, some tens of thousands a second). Built with the sanitizers, Tolvane reads each call
// many times slower, and a flood as large as the plain build's takes minutes to drain, far past
// the last call's patience.
const QString floodSeconds = QStringLiteral("2");
const QString floodCalls =
    builtWithAddressSanitizer ? QStringLiteral("100000") : QStringLiteral("400000");

// How far the peak of the memory Tolvane holds may rise while a flood lasts, once a short one has
// gone through the same calls: answering each call as it comes and keeping none, it rises by a
// MiB or so (several built with AddressSanitizer, whose allocations carry more around them); one
// that kept the calls waiting rose by tens of MiB in a flood of 2 s.
constexpr qint64 allowedRiseMiB = builtWithAddressSanitizer ? 16 : 8;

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
long flood(const QString& address, const QStringList& options, const QString& calls = floodCalls)
{
    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(TOLVANE_ACTIVATE_FLOOD, QStringList{address, appId, calls, floodSeconds} + options);
    if (!flood.waitForFinished(180000) || flood.exitStatus() != QProcess::NormalExit ||
        flood.exitCode() != 0)
        return -1;
    const long sent = flood.readAllStandardOutput().trimmed().toLong();
    qInfo("%ld calls sent", sent);
    return sent;
}

// The most memory the process has held resident so far, in MiB, from /proc.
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

// Floods the running Tolvane (process PID) on the bus at ADDRESS, after a short flood of the same
// calls, and answers how far the peak of its memory rose during the long one; -1 when a flood
// failed.
qint64 riseInFloodMiB(qint64 pid, const QString& address, const QStringList& options)
{
    // What the calls' path needs once is held before the peak is read.
    if (flood(address, options, QStringLiteral("2000")) <= 0)
        return -1;
    const qint64 before = peakResidentMiB(pid);
    // Enough calls to bury a Tolvane that keeps each one.
    if (before <= 0 || flood(address, options) <= 0)
        return -1;
    const qint64 peak = peakResidentMiB(pid);
    qInfo("peak resident memory %lld MiB, %lld MiB more than before", static_cast<long long>(peak),
          static_cast<long long>(peak - before));
    return peak - before;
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

    const qint64 rise = riseInFloodMiB(running->processId(), m_bus->address(),
                                       noReply ? QStringList{"--no-reply"} : QStringList{});
    QVERIFY(rise >= 0);

    // A later launch is answered.
    handOver(environment(BusView::Address, "after-the-flood_TIME1"), "after-the-flood_TIME1");
    const QStringList ended = messages.received();
    const auto raises = std::count_if(ended.begin(), ended.end(), [](const QString& message) {
        return message.startsWith("remove: ID=flood-");
    });
    qInfo("%lld raises", static_cast<long long>(raises));
    // A few a second while the flood lasts, not one a call.
    QVERIFY2(raises < 100, qPrintable(QString::number(raises)));
    // The calls never piled up.
    QVERIFY2(rise <= allowedRiseMiB, qPrintable(QString::number(rise)));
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
    const qint64 rise = riseInFloodMiB(running->processId(), m_bus->address(), options);
    QVERIFY(rise >= 0);
    QVERIFY2(rise <= allowedRiseMiB, qPrintable(QString::number(rise)));
    // The command line is answered after it.
    QProcess* later = startTolvane({"--toggle-click"});
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(running->state(), QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(FloodTest, QCoreApplication)
#include "FloodTest.moc"
