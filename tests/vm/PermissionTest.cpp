// Who may use the devices the evdev backend needs: root opens /dev/uinput for writing and a
// keyboard's event device for reading; another user, with no group, opens neither (the guest has
// no udev, so both are root's alone, 0600). That is what "not trusted" means for the backend.
// Each open is a real one, by tolvane_vm_device_probe started as that user. Runs in the test guest.

#include "FakeKeyboard.h"
#include "GuestTestMain.h"
#include "Unprivileged.h"

#include <QProcess>
#include <QTest>
#include <cerrno>

namespace
{

constexpr int probeMilliseconds = 20000;

enum class Device { Uinput, Keyboard };

} // namespace

class PermissionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void onlyRootOpensTheDevice_data();
    void onlyRootOpensTheDevice();

private:
    // The probe's exit status for the open: 0, or the errno value.
    int openAs(bool asNobody, const QString& path, const QString& access);

    FakeKeyboard m_keyboard;
};

void PermissionTest::initTestCase()
{
    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
}

int PermissionTest::openAs(bool asNobody, const QString& path, const QString& access)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = QStringLiteral(TOLVANE_DEVICE_PROBE);
    const QStringList arguments{QStringLiteral("open"), path, access};
    if (asNobody)
        startAsNobody(probe, program, arguments);
    else
        probe.start(program, arguments);
    if (!probe.waitForFinished(probeMilliseconds) || probe.exitStatus() != QProcess::NormalExit)
        return -1;
    return probe.exitCode();
}

void PermissionTest::onlyRootOpensTheDevice_data()
{
    QTest::addColumn<Device>("device");
    QTest::addColumn<QString>("access");
    QTest::newRow("uinput, to make devices") << Device::Uinput << QStringLiteral("write");
    QTest::newRow("the keyboard, to read it") << Device::Keyboard << QStringLiteral("read");
}

void PermissionTest::onlyRootOpensTheDevice()
{
    QFETCH(Device, device);
    QFETCH(QString, access);
    const QString path =
        device == Device::Uinput ? QStringLiteral("/dev/uinput") : m_keyboard.eventDevice();
    QCOMPARE(openAs(false, path, access), 0);
    QCOMPARE(openAs(true, path, access), EACCES);
}

TOLVANE_GUEST_TEST_MAIN(PermissionTest, QCoreApplication)
#include "PermissionTest.moc"
