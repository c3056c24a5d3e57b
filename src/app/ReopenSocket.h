#pragma once

#include "Action.h"
#include "LaunchTokens.h"
#include "UnixSocket.h"

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

// The session's runtime folder ($XDG_RUNTIME_DIR) when it is this user's alone; empty when it is
// unset, or others may write there. Only such a folder is the session's own.
QString privateRuntimeFolder();

// The way to the running Tolvane where no session bus exists: a local socket in a folder only
// this user can reach, the session's runtime folder, or without one a folder in the temp folder
// with a socket for each display. It takes one short request line per connection: a request for
// the window, or an action, which it acknowledges.
class ReopenSocket : public QObject
{
    Q_OBJECT
public:
    explicit ReopenSocket(QObject* parent = nullptr);
    ~ReopenSocket() override;

    // Hands the tokens to a Tolvane listening already and answers true; otherwise listens in its
    // place and answers false. Without a private folder to listen in (or, without a runtime
    // folder, a display to tell the session by), there is no check at all.
    bool handedOver(const LaunchTokens& tokens);
    bool isListening() const { return m_listener.isValid(); }

    // Hands the action to a Tolvane listening already, which says when it has taken it.
    static Delivery sendAction(const Action& action);

    // Does an action a connection asks for and answers whether it was done.
    std::function<bool(const Action&)> takeAction;

Q_SIGNALS:
    void reopenRequested(const LaunchTokens& tokens);

private:
    bool listen(const QString& path);
    void acceptConnections();

    UnixSocket m_listener;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_path;
};
