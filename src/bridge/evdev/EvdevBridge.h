#pragma once

#include "Bridge.h"
#include "RetryPause.h"

#include <memory>

class ClickQuirk;
class EvdevListener;
class UinputDevice;

// The bridge below the display server, for Wayland desktops (and Xorg and the console alike):
// the keyboards are read from their event devices and taken while shortcuts are watched, and
// the digits and clicks go out through a uinput device of Tolvane's own. Trusted means the
// keyboards can be read and /dev/uinput written: the seat's udev rule or the "input" group, and
// a udev rule for uinput.
class EvdevBridge : public Bridge
{
    Q_OBJECT
public:
    explicit EvdevBridge(QObject* parent = nullptr);
    ~EvdevBridge() override;

    bool trusted(bool prompt = false) override;
    QObject* connectListener(Engine& engine) override;
    void postKey(quint16 code) override;
    void postClick() override;
    void postKeyAndClick(quint16 code) override;
    bool active() const override;
    bool openPermissionsHelp() override;
    void watch(const WatchedKeys& keys) override;
    ClickLimit clickLimit() const override;
    void release() override;

private:
    // Whether a tick may go out now.
    bool readyForTick() const;
    void followActivity();
    void followSession(bool active);
    void listenerFailed();

    std::unique_ptr<UinputDevice> m_output;
    std::unique_ptr<EvdevListener> m_listener;
    WatchedKeys m_watched;
    ClickQuirk* m_clickQuirk = nullptr;
    bool m_sessionActive = true;
    // Since the permissions were last found missing.
    RetryPause m_recheck;
};
