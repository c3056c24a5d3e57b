#include "ClickQuirk.h"

#include "LogindWatcher.h"

#include <QFileInfo>

ClickQuirk::ClickQuirk(LogindWatcher* logind, const QString& file, QObject* parent)
    : QObject(parent), m_file(file)
{
    if (!logind)
        return;
    QObject::connect(logind, &LogindWatcher::sessionStarted, this, [this](const QDateTime& start) {
        m_sessionStart = start;
        m_looked = {};
        Q_EMIT sessionStartKnown();
    });
}

// The change time, not the modification time: dpkg and cp -p keep the packaged file's
// modification time, but every install makes a new inode.
ClickLimit ClickQuirk::limit() const
{
    if (!m_looked.over())
        return m_limit;
    m_looked.start();
    const QFileInfo quirk(m_file);
    if (!quirk.isFile())
        m_limit = ClickLimit::QuirkMissing;
    else if (m_sessionStart.isValid() && quirk.metadataChangeTime() > m_sessionStart)
        m_limit = ClickLimit::QuirkUnread;
    else
        m_limit = ClickLimit::None;
    return m_limit;
}
