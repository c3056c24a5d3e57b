#pragma once

#include "Bridge.h"

#include <QList>

// A stand-in for the system: a test sets whether the program is trusted, whether a listener can
// be made and whether Tolvane is active, and reads back what was posted. With nothing set it
// reports itself untrusted, so a program running on it never posts anything.
class SimulatedBridge : public Bridge
{
    Q_OBJECT
public:
    using Bridge::Bridge;

    bool isTrusted = false;
    bool canListen = true;
    bool isActive = false;
    // Shortcut keys another program holds.
    QList<quint16> taken;
    ClickLimit clicks = ClickLimit::None;

    int trustQueries = 0;
    int prompts = 0;
    int listenerConnections = 0;
    int helpPagesOpened = 0;
    // Whether a program could open the help page.
    bool helpPageOpens = true;
    // How often the listener was told what to watch, and the last set.
    int watches = 0;
    WatchedKeys watched;
    // Every posted tick: a key code, or clickCode for a left click.
    static constexpr int clickCode = -1;
    QList<int> posted;

    bool trusted(bool prompt = false) override;
    QObject* connectListener(Engine& engine) override;
    void postKey(quint16 code) override;
    void postClick() override;
    bool active() const override { return isActive; }
    bool openPermissionsHelp() override
    {
        ++helpPagesOpened;
        return helpPageOpens;
    }
    void watch(const WatchedKeys& keys) override
    {
        ++watches;
        watched = keys;
    }
    QList<quint16> takenShortcuts() const override { return taken; }
    ClickLimit clickLimit() const override { return clicks; }

private:
    QObject m_listener;
};
