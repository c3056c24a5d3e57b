// What the running Tolvane takes from any program of the session, checked with the real program
// on a real X server (Xvfb): only well-formed requests with usable launch tokens bring its window
// forward, on the session bus and through the private socket, and a request that never ends is
// dropped without holding anything.

#include "LocalSocket.h"
#include "SessionFixture.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class SessionRequestsTest : public QObject, protected SessionFixture
{
    Q_OBJECT
public:
    explicit SessionRequestsTest(XvfbServer& server) : SessionFixture(server.display()) {}

private Q_SLOTS:
    void initTestCase();
    void init() { initSession(); }
    void cleanup() { cleanupSession(); }

    void onlyUsableTokensOnTheBusBringTheWindowForward_data();
    void onlyUsableTokensOnTheBusBringTheWindowForward();
    void onlyAWellFormedRequestBringsTheWindowForward();
    void aRequestWithoutALineEndIsDroppedUnread();
    void aRequestThatNeverEndsIsDropped();
};

void SessionRequestsTest::initTestCase()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs xdotool");
}

void SessionRequestsTest::onlyUsableTokensOnTheBusBringTheWindowForward_data()
{
    QTest::addColumn<QVariantMap>("platformData");
    QTest::newRow("a startup id with a space")
        << QVariantMap{{"desktop-startup-id", QStringLiteral("id with space")}};
    QTest::newRow("a token with a quote")
        << QVariantMap{{"activation-token", QStringLiteral("token\"quoted")}};
    QTest::newRow("a token far too long")
        << QVariantMap{{"activation-token", QString(401, QLatin1Char('a'))}};
    QTest::newRow("an empty startup id") << QVariantMap{{"desktop-startup-id", QString()}};
    QTest::newRow("a startup id that is no text") << QVariantMap{{"desktop-startup-id", 42}};
    QTest::newRow("a token that is bytes")
        << QVariantMap{{"activation-token", QByteArray("token")}};
}

void SessionRequestsTest::onlyUsableTokensOnTheBusBringTheWindowForward()
{
    QFETCH(QVariantMap, platformData);
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    useRoute(true);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    QProcess other;
    focusElsewhere(other, window);
    const QString elsewhere = xdotool({"getwindowfocus"});

    QVERIFY(!activate(platformData));
    QCOMPARE(xdotool({"getwindowfocus"}), elsewhere);
    // Keys of the platform's own that Tolvane does not know are no reason to refuse.
    QVERIFY(activate({{"org.example.unknown", 7}}));
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(first->state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

void SessionRequestsTest::onlyAWellFormedRequestBringsTheWindowForward()
{
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    QProcess other;
    focusElsewhere(other, window);
    const QString elsewhere = xdotool({"getwindowfocus"});

    // Each is all that its connection carries: "reopen" alone ends before its line end.
    for (const QByteArray& request :
         {QByteArray("reopen now\n"), QByteArray("REOPEN\n"), QByteArray("reopen"),
          QByteArray("reopen \n"), QByteArray("reopen DESKTOP_STARTUP_ID=\n"),
          QByteArray("reopen DESKTOP_STARTUP_ID=a DESKTOP_STARTUP_ID=b\n"),
          QByteArray("reopen DISPLAY=:0\n"), QByteArray("reopen\nreopen\n").mid(6)}) {
        QVERIFY2(sendRequest(request), request.constData());
        QCOMPARE(xdotool({"getwindowfocus"}), elsewhere);
    }
    QVERIFY(sendRequest("reopen\n"));
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(first->state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

void SessionRequestsTest::aRequestWithoutALineEndIsDroppedUnread()
{
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    QVERIFY(!waitForWindow().isEmpty());

    LocalSocket socket;
    QVERIFY(socket.connectTo(socketPath()));
    // Far more than any request: the running Tolvane hangs up instead of keeping it all.
    const QByteArray chunk(64 * 1024, 'x');
    for (int sent = 0; sent < 256 && socket.write(chunk); ++sent) {
    }
    QTRY_VERIFY_WITH_TIMEOUT(socket.peerHungUp(), 20000);

    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

void SessionRequestsTest::aRequestThatNeverEndsIsDropped()
{
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    QVERIFY(!waitForWindow().isEmpty());

    // Connected, with a request begun and never ended: the running Tolvane hangs up after a
    // while instead of waiting for it without end.
    LocalSocket socket;
    QVERIFY(socket.connectTo(socketPath()));
    QVERIFY(socket.write("reopen"));
    QTRY_VERIFY_WITH_TIMEOUT(socket.peerHungUp(), 30000);

    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(SessionRequestsTest, QCoreApplication)
#include "SessionRequestsTest.moc"
