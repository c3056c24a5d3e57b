#pragma once

#include "Action.h"
#include "LaunchTokens.h"
#include "ReopenSocket.h"
#include "ReopenThrottle.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <optional>

class ApplicationService;

// One Tolvane per user session. Where a session bus answers, the first launch owns the
// application's well-known name there and takes org.freedesktop.Application calls, as desktop
// launchers expect. Whether or not it has a bus, the running Tolvane also listens on a socket in
// a private folder: a later launch may see no bus, or another one (started without the bus's
// address, or after the bus has gone), and still finds it there.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        // This launch is the session's Tolvane (or none could be checked).
        Running,
        // The running one took this launch's request; the launch is done.
        HandedOver,
        // One holds the name but does not answer.
        Unanswered,
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Names the session bus for this process where the standard libraries look when no address
    // is given ($XDG_RUNTIME_DIR/bus, where a user's bus daemon listens), so that every launch
    // finds the same bus. A session bus that does not answer is no session bus: libdbus, and so
    // every part of Qt that asks the bus something, would wait for it without end; its address
    // is unset then. Called before the toolkit exists and before any other use of the bus.
    static void findSessionBus();

    Claim claim(const LaunchTokens& tokens);

    // Hands the action to the session's Tolvane, on the bus or else through its socket. Never
    // starts one: a name nobody owns is not activated.
    static Delivery sendAction(const Action& action);

    // Does what a program of the session asks for, as one of the window's controls would, and
    // answers whether it was done; the caller hears which.
    std::function<bool(const Action&)> takeAction;

Q_SIGNALS:
    // A later launch asks for the window, with the tokens it came with.
    void reopenRequested(const LaunchTokens& tokens);

private:
    // What the bus says of another Tolvane; nothing when this launch owns the name or cannot.
    std::optional<Claim> claimOnBus(const LaunchTokens& tokens);
    void offerService();
    void withdrawService();

    QDBusConnection m_bus;
    // Lives on the thread that reads the bus, as long as the process.
    ApplicationService* m_service = nullptr;
    ReopenSocket m_socket;
    ReopenThrottle m_throttle;
};
