#pragma once

// The real program in user sessions of the test's own, on the test's X server (Xvfb): each case
// gets private folders (settings, state, runtime, temp), a session bus of its own where it wants
// one, and the launches it starts, all ended after it; and what a desktop's launcher sees on the
// display. Shared by the tests of one Tolvane per session and of what reaches the running one.

#include "PrivateBus.h"
#include "XvfbServer.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

struct _XDisplay;

inline const QString appId = QStringLiteral(TOLVANE_APP_ID);
inline const QString objectPath = QStringLiteral("/org/tolvane/Tolvane");

// Startup notification messages as the desktop's launcher sees them: client messages on the
// root window, 20 bytes each, the first of type _NET_STARTUP_INFO_BEGIN, joined up to a NUL.
class StartupMessages
{
public:
    explicit StartupMessages(const QString& display);
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;
    bool connected() const { return m_display; }

    // Every message completed so far.
    QStringList received();

private:
    _XDisplay* m_display;
    unsigned long m_begin = 0;
    unsigned long m_more = 0;
    QHash<unsigned long, QByteArray> m_partial;
    QStringList m_messages;
};

// The two ways a later launch reaches the running Tolvane, as rows of a case.
inline void addRoutes()
{
    QTest::addColumn<bool>("onBus");
    QTest::newRow("session bus") << true;
    QTest::newRow("private socket") << false;
}

// Lets a process stopped by a case go on, so that it can be ended.
void resume(QProcess& process);

// How a launch finds the session bus: by the address it was given, where libdbus and sd-bus
// look without one ($XDG_RUNTIME_DIR/bus), or not at all.
enum class BusView { Address, DefaultPlace, NoBus };

// The file's inode: a status file replaced by anyone gets a new one.
ino_t inodeOf(const QString& path);

class SessionFixture
{
public:
    explicit SessionFixture(const QString& display) : m_display(display) {}
    ~SessionFixture();
    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;

protected:
    // Before each case: empty folders and no bus. After it: every launch and the bus ended.
    void initSession();
    void cleanupSession();
    // Starts this case's session bus, or leaves the case without one.
    void useRoute(bool onBus);
    // Starts this case's session bus listening where the standard libraries look for one.
    void useBusInTheDefaultPlace();
    QProcessEnvironment environment() const;
    // The environment of a launch that finds the case's bus in this way.
    QProcessEnvironment environment(BusView view, const QByteArray& startupId) const;
    QString statusPath() const { return m_home.filePath("state/Tolvane-status.txt"); }
    // Waits until the running Tolvane says its keyboard listener is ready, and answers the
    // status file's inode then.
    ino_t readyStatusFile() const;
    // Starts a later launch with the startup id, and checks that it ends with 0 once the running
    // Tolvane has taken it: the launch's feedback is ended from there.
    void handOver(const QProcessEnvironment& env, const QByteArray& startupId);
    QProcess* startTolvane(const QStringList& arguments = {}, const QProcessEnvironment& env = {});
    QString xdotool(const QStringList& arguments, const QString& display = {});
    QString socketPath() const { return m_home.filePath("runtime/tolvane.socket"); }
    // The folder in the temp folder that the sessions without a runtime folder share.
    QString sharedFolder() const
    {
        return m_home.filePath(QStringLiteral("tmp/tolvane-%1").arg(getuid()));
    }
    // Where the Tolvane of the X display :N listens in that folder.
    QString sharedSocketPath(const QString& display) const
    {
        return sharedFolder() + QStringLiteral("/x11-") + display.mid(1) +
               QStringLiteral(".socket");
    }
    // The environment of a launch of another session without a runtime folder or a bus address,
    // as su, some ssh logins and containers give: its own display, home and settings, the same
    // temp folder.
    QProcessEnvironment otherSession(const QString& display) const;
    // A second X server, started once for the cases that need two sessions.
    QString otherDisplay();
    // The test's own connection to the case's bus.
    QDBusConnection bus() const;
    // Whether a Tolvane is there for later launches to find: the name owned, or the socket made.
    bool running() const;
    // Calls Activate on the name's owner as any program of the session may; true when it
    // accepted the call.
    bool activate(const QVariantMap& platformData);
    // The first Tolvane's window on the display (the test's own unless named), once it is on
    // screen.
    QString waitForWindow(const QString& display = {});
    // Gives the focus to another program's window, and the running Tolvane a current time.
    void focusElsewhere(QProcess& other, const QString& window);
    // Sends one request to the running Tolvane, as all that the connection will carry, and waits
    // until it closes the connection.
    bool sendRequest(const QByteArray& request);

    QTemporaryDir m_home;
    const QString m_display;
    std::unique_ptr<XvfbServer> m_otherServer;
    QList<QProcess*> m_clients;
    std::unique_ptr<PrivateBus> m_bus;
};
