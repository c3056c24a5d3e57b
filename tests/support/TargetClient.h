#pragma once

#include <QList>
#include <QObject>
#include <QProcess>

class XUser;

// The test target, another X application, run as its own process: it holds the input focus and
// reports every key and button event it receives, stamped with the server's time.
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

    // How late, on the server's clock, output may reach the target after what stopped it (an
    // Escape, Tolvane coming to the front): a tick that was already on its way then may still
    // arrive, as late as a loaded machine keeps Tolvane and the server from running. A macro that
    // goes on sends more after that, and a tick decided once the stop was read comes later still
    // where Tolvane was held up longer than this.
#ifdef TOLVANE_SANITIZED
    static constexpr int stopBound = 100;
#else
    static constexpr int stopBound = 50;
#endif

    explicit TargetClient(QObject* parent = nullptr);
    ~TargetClient() override;

    // Starts the target on this display and waits until it is mapped and focused.
    bool start(const QString& display);
    void stop();
    unsigned long window() const
    {
        return m_window;
    }

    const QList<Event>& events() const
    {
        return m_events;
    }
    int mark() const
    {
        return static_cast<int>(m_events.size());
    }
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
    // Waits until every event the server has sent the target so far has arrived here, and
    // answers the server's time of that moment; 0 when the target did not answer.
    quint64 sync(int timeout = 10000);

    // Which events are the macros' output, as the target receives them.
    struct Output {
        // The key events that type this digit; none when empty.
        QString digit;
        // The left button's presses and releases.
        bool clicks = true;
        bool matches(const Event& event) const;
    };
    // Milliseconds from one of the server's times to another, as its 32-bit clock counts them.
    static qint64 between(quint64 from, quint64 to);
    // What a user sees of a stop at this moment of the server's clock, judged on the events since
    // the mark: empty when no output came later than stopBound after it; otherwise what came,
    // for the failure message.
    QString lateOutput(int mark, quint64 stopped, const Output& output) const;
    // The same, once `quiet` ms more than stopBound have passed (a fixed window: the check is
    // that nothing comes in it) and every event of that time has arrived.
    QString outputAfter(int mark, quint64 stopped, const Output& output, int quiet = 300);
    // The same for the first Escape pressed since the mark, once it has arrived.
    QString outputAfterEscape(int mark, const Output& output, int quiet = 300);
    // Waits until no output has come for `quiet` ms, as the server's clock has it.
    bool waitForQuiet(const Output& output, int quiet = 300, int timeout = 10000);
    // Once Tolvane's window is up, brings the target to the front, again as often as it takes
    // (a window manager may put the new window there meanwhile), until Tolvane takes this
    // shortcut in front of it: its macro starts and the output arrives; Escape stops it again.
    // Empty once so; otherwise what went wrong.
    QString bringToFront(XUser& user, unsigned long shortcut, const Output& output);

private:
    void read();

    QProcess m_process;
    QByteArray m_buffer;
    QList<Event> m_events;
    unsigned long m_window = 0;
    long m_syncsAsked = 0;
    long m_synced = 0;
    quint64 m_syncedAt = 0;
    // The mark at the last sync's answer: every event before it came before that time.
    int m_syncedMark = 0;
};
