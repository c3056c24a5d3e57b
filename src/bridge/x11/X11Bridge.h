#pragma once

#include "Bridge.h"
#include "KeyMap.h"
#include "RetryPause.h"

#include <memory>

class Engine;
class KeyListener;
class OwnWindows;
class PointerFocus;
class QSocketNotifier;
class XConnection;
class XTestOutput;

// The bridge on an X server (also XWayland): the key filter, XTEST input, and logind's sleep and
// session notices. Trusted means a display with XTEST, XKB and XInput 2 is reachable.
//
// Two connections: the listener's, which selects the events it watches, and one that only
// posts the synthetic input, so a tick is one write that never reads an event on the way.
class X11Bridge : public Bridge
{
    Q_OBJECT
public:
    explicit X11Bridge(QObject* parent = nullptr);
    ~X11Bridge() override;

    bool trusted(bool prompt = false) override;
    QObject* connectListener(Engine& engine) override;
    void postKey(quint16 code) override;
    void postClick() override;
    void postKeyAndClick(quint16 code) override;
    bool active() const override;
    bool openPermissionsHelp() override;
    void watch(const WatchedKeys& keys) override;
    QList<quint16> takenShortcuts() const override;
    void release() override;
    // Handles every event the server sent before now, without waiting for the event loop: once
    // this returns, the listener has seen every key typed before the call.
    void catchUp();

private:
    bool openConnections(bool now);
    // Whether a tick may go out now: connected, and no Escape waiting to be handled.
    bool readyForTick();
    // The keys that type this digit now, on the keymap and modifiers of the moment.
    KeyMap::Stroke digitStroke(quint16 code);
    // Whether Tolvane is active may have changed: the grabs follow.
    void followActivity();
    void serve(XConnection& connection);
    void stopServing();
    void connectionLost();
    void dropListener();

    // Followed on the window's thread; the connections and what reads them live on the thread
    // that opened them, the keyboard loop's.
    std::unique_ptr<OwnWindows> m_ownWindows;
    std::unique_ptr<XConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QMetaObject::Connection m_beforeSleep;
    std::unique_ptr<XTestOutput> m_output;
    std::unique_ptr<PointerFocus> m_pointerFocus;
    std::unique_ptr<KeyListener> m_listener;
    WatchedKeys m_watched;
    // The server left a spare keycode Tolvane mapped as it was: Shift goes around the digit's
    // key instead, as on a keymap without a spare keycode.
    bool m_spareRefused = false;
    // Since the last attempt to open the display failed.
    RetryPause m_reconnect;
};
