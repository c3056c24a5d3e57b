#pragma once

#include "Bridge.h"
#include "RetryPause.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class LogindWatcher;

// Whether libinput has read the quirk that keeps it from merging the output device's fast clicks
// into one held press. libinput reads its quirks from its data folder when the compositor starts,
// so the quirk is in effect when it is there and was installed before this session began. While
// logind has not named the session's start, a quirk that is there is taken to be read.
class ClickQuirk : public QObject
{
    Q_OBJECT
public:
    static inline const QString installedFile =
        QStringLiteral("/usr/share/libinput/50-tolvane.quirks");

    explicit ClickQuirk(LogindWatcher* logind, const QString& file = installedFile,
                        QObject* parent = nullptr);

    // The file may be installed while Tolvane runs: it is looked at again once a second, and
    // once logind names the session's start. Asked before every sleep of the keyboard loop, so
    // between the looks it costs nothing.
    ClickLimit limit() const;

Q_SIGNALS:
    void sessionStartKnown();

private:
    QString m_file;
    QDateTime m_sessionStart;
    mutable ClickLimit m_limit = ClickLimit::None;
    mutable RetryPause m_looked;
};
