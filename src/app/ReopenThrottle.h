#pragma once

#include "LaunchTokens.h"

#include <QObject>
#include <QTimer>
#include <optional>

// Later launches' requests for the window, passed on at most once in each short while: a
// program of the session that asks without end must not keep the window raised, taking the
// focus from the macros' target. Requests that come within the while are one, with the latest
// one's tokens. Works on the thread it lives on.
class ReopenThrottle : public QObject
{
    Q_OBJECT
public:
    explicit ReopenThrottle(QObject* parent = nullptr);

    void request(const LaunchTokens& tokens);

Q_SIGNALS:
    void reopenRequested(const LaunchTokens& tokens);

private:
    void passOn();

    std::optional<LaunchTokens> m_waiting;
    QTimer m_quiet;
};
