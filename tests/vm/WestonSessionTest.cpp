// The Wayland session the end-to-end tests run Tolvane in: a headless Weston starts in the guest
// and a Qt program started as a user's would be (WAYLAND_DISPLAY set, the wayland platform)
// shows its window on it. Runs in the test guest, as root.

#include "WestonSession.h"

#include "GuestTestMain.h"
#include "Recording.h"

#include <QProcess>
#include <QTest>

class WestonSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void qtWindowIsShownOnTheSession();
    void recordingClientIsShownOnTheSession();

private:
    WestonSession m_session;
};

void WestonSessionTest::initTestCase()
{
    QVERIFY2(m_session.start(), qPrintable(m_session.log()));
}

void WestonSessionTest::qtWindowIsShownOnTheSession()
{
    QProcess client;
    QProcessEnvironment environment = m_session.clientEnvironment();
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral(TOLVANE_WAYLAND_CLIENT));
    QVERIFY(client.waitForFinished(90000));
    const QString said = QString::fromLocal8Bit(client.readAll());
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
             qPrintable(said + m_session.log()));
    QVERIFY2(said.contains(QStringLiteral("platform wayland\n")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("\nshown\n")), qPrintable(said));
}

// Headless Weston has no seat: the window is shown and gets no focus, so nothing is recorded.
void WestonSessionTest::recordingClientIsShownOnTheSession()
{
    Recording recording;
    QVERIFY2(recording.start(m_session.clientEnvironment(), QStringLiteral("Recording")),
             qPrintable(recording.log() + m_session.log()));
    QVERIFY2(recording.log().startsWith(QStringLiteral("platform wayland\n")),
             qPrintable(recording.log()));
    QVERIFY(!recording.hasFocus());
    QVERIFY(recording.events().isEmpty());
}

TOLVANE_GUEST_TEST_MAIN(WestonSessionTest, QCoreApplication)
#include "WestonSessionTest.moc"
