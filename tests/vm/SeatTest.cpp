// The seat's own grant of the keyboards, as a desktop machine gives it: systemd booted in the
// test guest, with real udev, D-Bus and logind. The administrator has linked the seat rule into
// /etc/udev/rules.d and the uinput rule is installed; a user who is not in the input group logs
// in on the console (tty1, through login and PAM) and starts a headless Weston and Tolvane. With
// that one login Tolvane can open the keyboards and make its devices; once another session on
// the seat is in front, it holds no keyboard and no pass-through device until its own is back.
// Runs in the test guest, as root, as a service of systemd.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "GuestTestMain.h"
#include "OpenDevices.h"
#include "TolvaneStatus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>

namespace
{

const QString user = QStringLiteral("tolvane-seat");
const QString otherUser = QStringLiteral("tolvane-other");
const QString home = QStringLiteral("/home/") + user;
const QByteArray outputName = "Tolvane output";
constexpr int loginMilliseconds = 120000;

// Digit 1 on backtick every 0.05 s, clicks on Tab: both shortcuts watched.
const QByteArray settings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.05,
        "enabled0": true, "enabled1": true})";

QString run(const QString& program, const QStringList& arguments, int* status = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll()).trimmed();
}

bool succeeds(const QString& program, const QStringList& arguments)
{
    int status = -1;
    const QString said = run(program, arguments, &status);
    if (status != 0)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                 qPrintable(said));
    return status == 0;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The session of this user on seat0, as logind lists it; empty while there is none.
QString sessionOf(const QString& name)
{
    const QStringList lines = run(QStringLiteral("loginctl"),
                                  {QStringLiteral("list-sessions"), QStringLiteral("--no-legend")})
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 4 && fields[2] == name && fields[3] == QLatin1String("seat0"))
            return fields[0];
    }
    return {};
}

bool sessionActive(const QString& session)
{
    return run(QStringLiteral("loginctl"),
               {QStringLiteral("show-session"), session, QStringLiteral("--property=Active"),
                QStringLiteral("--value")}) == QLatin1String("yes");
}

// Logs the user in on the console VT, as an autologin getty does: agetty, login, PAM.
bool logInOn(const QString& tty, const QString& name)
{
    const QString dropIn =
        QStringLiteral("/etc/systemd/system/getty@%1.service.d/login.conf").arg(tty);
    const QByteArray unit = "[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin " +
                            name.toUtf8() + " --noclear %I linux\n";
    return writeFile(dropIn, unit) &&
           succeeds(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")}) &&
           succeeds(QStringLiteral("systemctl"),
                    {QStringLiteral("start"), QStringLiteral("getty@%1.service").arg(tty)});
}

} // namespace

class SeatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void theUserAtTheSeatGetsAWorkingTolvane();
    void anotherSessionInFrontTakesEveryKeyboardFromIt();

private:
    // The probe's exit status for an open as the user: 0, or the errno value.
    int openAsUser(const QString& path, const QString& access);
    qint64 tolvanePid() const;
    QString statusLine() const;
    void waitUntilTolvaneHoldsTheKeyboard();

    FakeKeyboard m_keyboard;
    QString m_session;
};

int SeatTest::openAsUser(const QString& path, const QString& access)
{
    int status = -1;
    run(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
         QStringLiteral("--init-groups"), QStringLiteral(TOLVANE_DEVICE_PROBE),
         QStringLiteral("open"), path, access},
        &status);
    return status;
}

qint64 SeatTest::tolvanePid() const
{
    QFile file(home + QStringLiteral("/tolvane.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

QString SeatTest::statusLine() const
{
    return tolvaneStatus(home);
}

// The keyboard open, its pass-through device and the output made, and the keyboard taken.
void SeatTest::waitUntilTolvaneHoldsTheKeyboard()
{
    const qint64 pid = tolvanePid();
    QTRY_VERIFY_WITH_TIMEOUT(eventDevicesOpen(pid).contains(m_keyboard.eventDevice()), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(uinputsOpen(pid) == 1 + eventDevicesOpen(pid).size(), 30000);
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, 30000));
}

// Everything an administrator and the user do before that one login: the rules, the user, and
// the user's session starting Weston and Tolvane.
void SeatTest::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/run/systemd/seats/seat0")),
             "no seat0: logind is not running");
    QVERIFY(QFile::link(QStringLiteral(RULES_FOLDER "/70-tolvane-seat.rules"),
                        QStringLiteral("/etc/udev/rules.d/70-tolvane-seat.rules")));
    QVERIFY(QFile::copy(QStringLiteral(RULES_FOLDER "/70-tolvane-uinput.rules"),
                        QStringLiteral("/lib/udev/rules.d/70-tolvane-uinput.rules")));
    QVERIFY(succeeds(QStringLiteral("udevadm"),
                     {QStringLiteral("control"), QStringLiteral("--reload")}));
    QVERIFY(
        succeeds(QStringLiteral("udevadm"), {QStringLiteral("trigger"), QStringLiteral("--settle"),
                                             QStringLiteral("/sys/class/misc/uinput")}));
    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
    QVERIFY(succeeds(QStringLiteral("udevadm"), {QStringLiteral("settle")}));

    for (const QString& name : {user, otherUser}) {
        QVERIFY(succeeds(QStringLiteral("useradd"),
                         {QStringLiteral("--create-home"), QStringLiteral("--shell"),
                          QStringLiteral("/bin/sh"), name}));
    }
    QVERIFY(!run(QStringLiteral("id"), {QStringLiteral("-Gn"), user})
                 .split(QLatin1Char(' '))
                 .contains(QStringLiteral("input")));
    // Not before the login.
    QCOMPARE(openAsUser(m_keyboard.eventDevice(), QStringLiteral("read")), EACCES);

    // The user's desktop: a headless Weston, and Tolvane on it with both shortcuts watched.
    QByteArray session =
        "#!/bin/sh\n"
        "export LANG=C.UTF-8 XDG_CONFIG_HOME=$HOME/config XDG_STATE_HOME=$HOME/state\n";
    for (const char* variable :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "QT_LOGGING_RULES"}) {
        if (qEnvironmentVariableIsSet(variable))
            session += "export " + QByteArray(variable) + "='" + qgetenv(variable) + "'\n";
    }
    session += "weston --backend=headless-backend.so --socket=wayland-seat --no-config "
               "--idle-time=0 >$HOME/weston.log 2>&1 &\n"
               "while [ ! -S \"$XDG_RUNTIME_DIR/wayland-seat\" ]; do sleep 0.1; done\n"
               "echo $$ >$HOME/tolvane.pid\n"
               "WAYLAND_DISPLAY=wayland-seat exec " TOLVANE_BINARY " >$HOME/tolvane.log 2>&1\n";
    QVERIFY(writeFile(home + QStringLiteral("/session.sh"), session));
    QFile::setPermissions(home + QStringLiteral("/session.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(writeFile(home + QStringLiteral("/.profile"),
                      "[ \"$(tty)\" = /dev/tty1 ] && exec $HOME/session.sh\n"));
    QVERIFY(writeFile(home + QStringLiteral("/config/tolvane/settings.json"), settings));
    QVERIFY(succeeds(QStringLiteral("chown"),
                     {QStringLiteral("-R"), user + QLatin1Char(':') + user, home}));

    QVERIFY(logInOn(QStringLiteral("tty1"), user));
    QTRY_VERIFY_WITH_TIMEOUT(!(m_session = sessionOf(user)).isEmpty(), loginMilliseconds);
    QTRY_VERIFY_WITH_TIMEOUT(sessionActive(m_session), loginMilliseconds);
    QTRY_VERIFY2_WITH_TIMEOUT(
        statusLine() == connectedStatus,
        qPrintable(statusLine() +
                   run(QStringLiteral("cat"), {home + QStringLiteral("/tolvane.log")})),
        loginMilliseconds);
}

void SeatTest::theUserAtTheSeatGetsAWorkingTolvane()
{
    QCOMPARE(openAsUser(m_keyboard.eventDevice(), QStringLiteral("read")), 0);
    QCOMPARE(openAsUser(QStringLiteral("/dev/uinput"), QStringLiteral("write")), 0);
    waitUntilTolvaneHoldsTheKeyboard();

    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::named(outputName).size() == 1, 30000);
    EventDevice output(EventDevice::named(outputName).first());
    QVERIFY(output.isOpen());
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(output.readKeys(4, 30000).contains(KeyEvent::press(KEY_1)));
    QVERIFY(m_keyboard.send(taps({KEY_ESC})));
}

// logind moves the seat to the session in front; Tolvane, told that its own is no longer
// active, closes every keyboard and pass-through device, and the seat's grant goes too.
void SeatTest::anotherSessionInFrontTakesEveryKeyboardFromIt()
{
    const qint64 pid = tolvanePid();
    QVERIFY(logInOn(QStringLiteral("tty2"), otherUser));
    QString other;
    QTRY_VERIFY_WITH_TIMEOUT(!(other = sessionOf(otherUser)).isEmpty(), loginMilliseconds);
    QVERIFY(succeeds(QStringLiteral("loginctl"), {QStringLiteral("activate"), other}));
    QTRY_VERIFY_WITH_TIMEOUT(!sessionActive(m_session), 30000);

    QTRY_VERIFY_WITH_TIMEOUT(eventDevicesOpen(pid).isEmpty(), 30000);
    // The output device alone is left.
    QTRY_COMPARE_WITH_TIMEOUT(uinputsOpen(pid), 1, 30000);
    QVERIFY(m_keyboard.reachesReaders());
    QCOMPARE(openAsUser(m_keyboard.eventDevice(), QStringLiteral("read")), EACCES);

    QVERIFY(succeeds(QStringLiteral("loginctl"), {QStringLiteral("activate"), m_session}));
    QTRY_VERIFY_WITH_TIMEOUT(sessionActive(m_session), 30000);
    waitUntilTolvaneHoldsTheKeyboard();
}

TOLVANE_GUEST_TEST_MAIN(SeatTest, QCoreApplication)

#include "SeatTest.moc"
