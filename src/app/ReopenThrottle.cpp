#include "ReopenThrottle.h"

#include <utility>

namespace
{

// Long enough that a flood of requests costs the window a few raises a second, short enough
// that a second click on the launcher is answered before the user wonders.
constexpr int quietMilliseconds = 250;

} // namespace

ReopenThrottle::ReopenThrottle(QObject* parent) : QObject(parent), m_quiet(this)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMilliseconds);
    connect(&m_quiet, &QTimer::timeout, this, &ReopenThrottle::passOn);
}

void ReopenThrottle::request(const LaunchTokens& tokens)
{
    m_waiting = tokens;
    if (!m_quiet.isActive())
        passOn();
}

void ReopenThrottle::passOn()
{
    if (!m_waiting)
        return;
    const LaunchTokens tokens = *std::exchange(m_waiting, std::nullopt);
    m_quiet.start();
    Q_EMIT reopenRequested(tokens);
}
