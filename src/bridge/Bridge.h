#pragma once

#include "Engine.h"

#include <QList>
#include <QObject>
#include <atomic>
#include <memory>

class LogindWatcher;

// Why the desktop may take clicks closer together than 25 ms for one held press: libinput drops
// a release and the press after it within that time unless Tolvane's quirk tells it otherwise.
enum class ClickLimit {
    None,
    // The quirk is not where libinput reads it.
    QuirkMissing,
    // It was installed after this session began, so the compositor has not read it yet.
    QuirkUnread,
};

// What the application needs of the system: the keyboard listener and whether it may run,
// synthetic input, and the session's sleep and switch notices. The App and the engine hooks
// talk only to this interface; the X11 backend and the simulated backend of the tests sit
// behind it.
class Bridge : public QObject
{
    Q_OBJECT
public:
    explicit Bridge(QObject* parent = nullptr);
    ~Bridge() override;

    // Whether the program may watch the keyboard and post input. With prompt true the backend
    // may ask the user for the permission (the prompt is asked only at launch and on retry).
    virtual bool trusted(bool prompt = false) = 0;

    // Starts the keyboard listener, which hands every key event to engine.handle from then on.
    // Answers the listener object, to be kept in engine.tap, or nullptr when it cannot run.
    virtual QObject* connectListener(Engine& engine) = 0;

    // One tick of output: a press and release of a key (a virtual key code of digits), or a
    // left click at the pointer. Called up to a thousand times a second: no allocation here.
    virtual void postKey(quint16 code) = 0;
    virtual void postClick() = 0;
    // Both ticks of one instant, the key's first: a backend that can sends them as one write.
    virtual void postKeyAndClick(quint16 code)
    {
        postKey(code);
        postClick();
    }

    // Whether Tolvane is the active application.
    virtual bool active() const = 0;

    // Shows the help page that says what each desktop needs to let Tolvane run. False when no
    // program could open it (xdg-open missing, say).
    virtual bool openPermissionsHelp() = 0;

    // The keys to watch for the engine from now on (Engine::watched()): the shortcuts to take,
    // and Escape while it has something to stop; every other key passes untouched. Handed over
    // at every refresh, so at every start and stop of a macro before its first tick: a backend
    // changes what it asks of the system only when that changed.
    virtual void watch(const WatchedKeys& keys) = 0;

    // The enabled macros' shortcut keys that another program holds for itself, so they cannot
    // toggle their macro; every other shortcut, and Escape, still work.
    virtual QList<quint16> takenShortcuts() const { return {}; }

    // Whether fast clicks may reach the desktop as one held press.
    virtual ClickLimit clickLimit() const { return ClickLimit::None; }

    // Lets go of the listener and the output, on the thread that made them (the keyboard loop's,
    // before it ends). The next connectListener makes them again.
    virtual void release() {}

protected:
    // Whether one of the toolkit's windows has the keyboard focus, as the window's thread last
    // told: the keyboard loop reads it without touching the toolkit.
    bool applicationActive() const { return m_applicationActive; }

    // Every backend hears of sleep and of session switches from logind (LogindWatcher), which
    // this starts for the bridge and answers. It stays on the thread that made the bridge, which
    // keeps its bus calls, when the bridge moves to the keyboard loop; its notices follow the
    // bridge there.
    LogindWatcher* followLogind();

Q_SIGNALS:
    // The machine is about to sleep, or this user session stopped being the active one.
    void sleeping();
    void sessionInactive();
    // This user session is the active one again.
    void sessionActive();
    // The listener stopped working (for example the display went away); engine.tap is stale.
    void listenerLost();
    void takenShortcutsChanged();
    void clickLimitChanged();

private:
    std::atomic<bool> m_applicationActive{false};
    std::unique_ptr<LogindWatcher> m_logind;
};
