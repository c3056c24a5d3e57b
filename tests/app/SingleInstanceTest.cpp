// One Tolvane per user session, checked with the real program on a real X server (Xvfb): a
// second launch hands over to the running one, which brings its window to the front.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void aSecondLaunchBringsTheRunningWindowForwardAndExits();
    void aSocketLeftByAKilledTolvaneDoesNotStopTheNextLaunch();
    void theInterfaceSelfTestRunsBesideARunningTolvane();

private:
    QProcessEnvironment environment() const;
    QProcess* startTolvane(const QStringList& arguments = {}, const QProcessEnvironment& env = {});
    QString xdotool(const QStringList& arguments);
    QString socketPath() const { return m_home.filePath("runtime/tolvane.socket"); }

    QTemporaryDir m_home;
    QProcess m_server;
    QString m_display;
    QList<QProcess*> m_clients;
};

void SingleInstanceTest::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs Xvfb and xdotool");
    m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    QVERIFY(m_server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 20000);
    m_display = ":" + QString::fromLatin1(m_server.readLine()).trimmed();
}

void SingleInstanceTest::init()
{
    for (const char* folder : {"config", "state", "runtime"}) {
        QDir(m_home.filePath(folder)).removeRecursively();
        QDir().mkpath(m_home.filePath(folder));
    }
    QFile::setPermissions(m_home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SingleInstanceTest::cleanup()
{
    for (QProcess* client : m_clients) {
        client->kill();
        client->waitForFinished();
        delete client;
    }
    m_clients.clear();
}

void SingleInstanceTest::cleanupTestCase()
{
    m_server.terminate();
    m_server.waitForFinished();
}

QProcessEnvironment SingleInstanceTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("XDG_STATE_HOME", m_home.filePath("state"));
    env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
    env.insert("TOLVANE_PREVIEW_DIR", m_home.path());
    return env;
}

QProcess* SingleInstanceTest::startTolvane(const QStringList& arguments,
                                           const QProcessEnvironment& env)
{
    auto* process = new QProcess;
    m_clients << process;
    process->setProcessEnvironment(env.isEmpty() ? environment() : env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(TOLVANE_BINARY, arguments);
    return process;
}

QString SingleInstanceTest::xdotool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start("xdotool", arguments);
    process.waitForFinished();
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

void SingleInstanceTest::aSecondLaunchBringsTheRunningWindowForwardAndExits()
{
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(window = xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"})).isEmpty(), 20000);
    // Only this user may talk to the running Tolvane.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(socketPath()).permissions() & others, QFileDevice::Permissions());

    // Another program takes the focus.
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    QProcess xmessage;
    xmessage.setProcessEnvironment(environment());
    xmessage.start("xmessage", {"-name", "elsewhere", "elsewhere"});
    QVERIFY(xmessage.waitForStarted());
    QString elsewhere;
    QTRY_VERIFY_WITH_TIMEOUT(!(elsewhere = xdotool({"search", "--name", "^elsewhere$"})).isEmpty(),
                             20000);
    xdotool({"windowfocus", "--sync", elsewhere.split('\n').first()});
    QVERIFY(xdotool({"getwindowfocus"}) != window);
    // Without a window manager the server grants only focus requests newer than the last focus
    // change; the pointer passing over the window gives the running Tolvane a current time.
    xdotool({"mousemove", "--sync", "--window", window, "20", "20"});

    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}), window);

    xmessage.kill();
    xmessage.waitForFinished();
}

void SingleInstanceTest::aSocketLeftByAKilledTolvaneDoesNotStopTheNextLaunch()
{
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    first->kill();
    QVERIFY(first->waitForFinished());
    QVERIFY(QFileInfo::exists(socketPath()));

    QProcess* next = startTolvane();
    // It becomes the running Tolvane instead of handing over to nobody.
    QVERIFY(!next->waitForFinished(3000));
    QCOMPARE(next->state(), QProcess::Running);
    QProcess* third = startTolvane();
    QVERIFY(third->waitForFinished(20000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

void SingleInstanceTest::theInterfaceSelfTestRunsBesideARunningTolvane()
{
    startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    // Off screen, as the self-test chooses for itself.
    QProcessEnvironment env = environment();
    env.remove("QT_QPA_PLATFORM");
    QProcess* check = startTolvane({"--ui-test"}, env);
    QVERIFY(check->waitForFinished(60000));
    QCOMPARE(check->exitCode(), 0);
    QVERIFY(check->readAllStandardOutput().startsWith("PASS: "));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
