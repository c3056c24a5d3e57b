#pragma once

#include <QList>
#include <QObject>
#include <QProcess>

// The test target, another X application, run as its own process: it holds the input focus and
// reports every key and button event it receives.
class TargetClient : public QObject
{
    Q_OBJECT
public:
    struct Event {
        QString type;   // KeyPress, KeyRelease, ButtonPress, ButtonRelease
        QString detail; // keysym name, or button number
        QString typed;  // keysym name of what the key typed with its modifiers and group
        quint64 time = 0;
        unsigned state = 0;
        unsigned keycode = 0;
        int x = 0;
        int y = 0;
    };

    explicit TargetClient(QObject* parent = nullptr);
    ~TargetClient() override;

    // Starts the target on this display and waits until it is mapped and focused.
    bool start(const QString& display);
    void stop();
    unsigned long window() const { return m_window; }

    const QList<Event>& events() const { return m_events; }
    int mark() const { return static_cast<int>(m_events.size()); }
    // Events of this type and detail since a mark (an empty detail matches every one).
    QList<Event> since(int mark, const QString& type, const QString& detail = {}) const;
    int count(int mark, const QString& type, const QString& detail = {}) const
    {
        return static_cast<int>(since(mark, type, detail).size());
    }
    // Key events of this type and keycode since a mark, whatever the key types.
    int countKey(int mark, const QString& type, unsigned keycode) const;
    // Waits until such an event has arrived since the mark.
    bool waitFor(int mark, const QString& type, const QString& detail, int timeout = 5000);

private:
    void read();

    QProcess m_process;
    QByteArray m_buffer;
    QList<Event> m_events;
    unsigned long m_window = 0;
};
