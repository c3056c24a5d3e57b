#pragma once

#include <QProcess>

// udev running in the test guest, as on a desktop: it names the input devices (ID_INPUT_*) that
// libinput sorts by, and tells its readers of each device plugged in. The host's /run is shared
// read-only, so udev keeps its database in a /run of the guest's own, mounted by start().
// Stopped with this object.
class UdevDaemon
{
public:
    UdevDaemon() = default;
    ~UdevDaemon() { stop(); }
    UdevDaemon(const UdevDaemon&) = delete;
    UdevDaemon& operator=(const UdevDaemon&) = delete;

    // True once udev takes requests.
    bool start();
    void stop();
    // Waits until udev has handled every device event so far (udevadm settle).
    bool settle();
    // Has udev handle the devices that were there before it started, as a boot does (udevadm
    // trigger), and settles: the GPU, which a compositor finds by its udev tags.
    bool coldplug();

private:
    static bool runUdevadm(const QStringList& arguments);

    QProcess m_process;
};
