#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

// One key or mouse button event as the recording client received it from the compositor.
struct RecordedEvent {
    enum Kind { Key, Button };
    Kind kind = Key;
    bool press = false;
    // The Qt::Key of a key, the Qt::MouseButton of a button.
    int code = 0;
    // A key's native scan code: on Wayland the evdev code plus 8.
    quint32 native = 0;
    QString text;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false;
    // The compositor's time stamp, in milliseconds.
    qint64 time = 0;
    // CLOCK_MONOTONIC when the client read the event, in microseconds.
    qint64 received = 0;

    bool isKey(int key, bool pressed) const
    {
        return kind == Key && code == key && press == pressed;
    }
    bool isButton(bool pressed) const { return kind == Button && press == pressed; }
};

// The recording client (RecordingClient.cpp) run on a Wayland session, and what it has recorded
// so far, read from its output as it comes. Stopped with this object.
class Recording
{
public:
    Recording() = default;
    ~Recording() { stop(); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    enum class Size { Window, FullScreen };

    // Starts the client with the session's environment (WAYLAND_DISPLAY, XDG_RUNTIME_DIR) and a
    // window titled `title`; true once the compositor has shown the window.
    bool start(const QProcessEnvironment& session, const QString& title, Size size = Size::Window);
    void stop();
    qint64 processId() const { return m_process.processId(); }

    // Whether the window has the keyboard focus, as the last focus line said.
    bool hasFocus();
    bool waitForFocus(int milliseconds);
    // The events recorded so far, oldest first; clear() forgets them.
    QList<RecordedEvent> events();
    void clear();
    // Waits until `done` holds for the events recorded so far, or the time is up.
    bool waitFor(const std::function<bool(const QList<RecordedEvent>&)>& done, int milliseconds);
    // Everything the client said, for a failure's message.
    QString log() const { return QString::fromUtf8(m_said); }

private:
    void readLines();

    QProcess m_process;
    QByteArray m_said;
    QByteArray m_partial;
    QList<RecordedEvent> m_events;
    bool m_shown = false;
    bool m_focus = false;
};

// How many events of the list `matches`.
qsizetype countEvents(const QList<RecordedEvent>& events,
                      const std::function<bool(const RecordedEvent&)>& matches);
