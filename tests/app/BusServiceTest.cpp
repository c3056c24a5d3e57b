// The application's service on a session bus of the test's own, set up again and again in one
// process. QtDBus reads the bus on a thread of its own, where the service then lives; the
// service is made ready on the window's thread first, so the two threads never build it at
// once. A race there ended the process about once in every few hundred launches.

#include "PrivateBus.h"
#include "PrivateFolders.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class BusServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theServiceIsOfferedAgainAndAgainWhileCallsArrive();

private:
    QTemporaryDir m_home;
    // In memory, as a session's runtime folder is: each instance takes a lock there, which on a
    // disk waits for the disk every time.
    QTemporaryDir m_runtime{QStringLiteral("/dev/shm/BusServiceTest-XXXXXX")};
    PrivateBus m_bus;
};

void BusServiceTest::initTestCase()
{
    // Each instance also listens on the private socket: in a runtime folder of the test's own,
    // never where another test's Tolvane (or the user's) listens.
    QVERIFY(m_home.isValid());
    usePrivateXdgFolders(m_home);
    if (m_runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY(m_bus.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toLatin1());
}

void BusServiceTest::theServiceIsOfferedAgainAndAgainWhileCallsArrive()
{
    const QString appId = QStringLiteral(TOLVANE_APP_ID);
    const QString path = QStringLiteral("/") + QString(appId).replace(QLatin1Char('.'), '/');
    // Another program of the session asks for the actions all along, on a connection of its own.
    QDBusConnection caller =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("caller"));
    QVERIFY(caller.isConnected());
    const QDBusMessage list = QDBusMessage::createMethodCall(
        appId, path, QStringLiteral("org.gtk.Actions"), QStringLiteral("List"));

    constexpr int rounds = 2000;
    int answered = 0;
    for (int round = 0; round < rounds; ++round) {
        SingleInstance instance;
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        // The bus holds calls back until the process's event loop has run once.
        QCoreApplication::processEvents();
        caller.call(list, QDBus::NoBlock);
        if (round % 200 == 0) {
            const QDBusMessage reply = caller.call(list, QDBus::Block, 5000);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QVERIFY(!reply.arguments().value(0).toStringList().isEmpty());
            ++answered;
        }
    }
    QCOMPARE(answered, rounds / 200);
}

QTEST_GUILESS_MAIN(BusServiceTest)

#include "BusServiceTest.moc"
