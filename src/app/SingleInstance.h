#pragma once

#include "LaunchTokens.h"
#include "ReopenSocket.h"

#include <QDBusConnection>
#include <QObject>

class ApplicationService;

// One Tolvane per user session. Where a session bus answers, the first launch owns the
// application's well-known name there and takes org.freedesktop.Application calls, as desktop
// launchers expect; elsewhere a socket in a private folder stands in for the name.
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

    // A session bus that does not answer is no session bus: libdbus, and so every part of Qt
    // that asks the bus something, would wait for it without end. Called before the toolkit
    // exists, it unsets the bus's address for this process then.
    static void forgetSessionBusUnlessItAnswers();

    Claim claim(const LaunchTokens& tokens);

Q_SIGNALS:
    // A later launch asks for the window, with the tokens it came with.
    void reopenRequested(const LaunchTokens& tokens);

private:
    Claim claimOnBus(const LaunchTokens& tokens);

    QDBusConnection m_bus;
    ApplicationService* m_service = nullptr;
    ReopenSocket m_socket;
};
