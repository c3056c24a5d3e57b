#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>

// Tolvane's own top-level windows on the X display, followed on the window's thread (the
// toolkit tells it there when a native window is made or goes) and read from any thread.
class OwnWindows : public QObject
{
    Q_OBJECT
public:
    explicit OwnWindows(QObject* parent = nullptr);
    ~OwnWindows() override;

    QSet<unsigned long> windows() const;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mutable QMutex m_mutex;
    QSet<unsigned long> m_windows;
};
