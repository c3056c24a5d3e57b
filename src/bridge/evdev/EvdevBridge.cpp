#include "EvdevBridge.h"

#include "ClickQuirk.h"
#include "EvdevKeys.h"
#include "EvdevListener.h"
#include "Keyboards.h"
#include "PassThrough.h"
#include "PermissionsHelp.h"
#include "UinputDevice.h"

#include <QGuiApplication>
#include <algorithm>
#include <array>

namespace
{

input_event event(unsigned short type, unsigned short code, int value)
{
    input_event made{};
    made.type = type;
    made.code = code;
    made.value = value;
    return made;
}

// A press and its release, each reported on its own, in one write.
std::array<input_event, 4> tap(unsigned short key)
{
    return {event(EV_KEY, key, 1), event(EV_SYN, SYN_REPORT, 0), event(EV_KEY, key, 0),
            event(EV_SYN, SYN_REPORT, 0)};
}

// Relative axes too, so that desktops take it for a pointer and place its clicks there. The
// libinput quirk finds it by its name.
UinputDevice::Description outputDevice()
{
    UinputDevice::Description device;
    device.name = "Tolvane output";
    device.id = {BUS_VIRTUAL, 0x5456, 2, 1};
    device.phys = std::string(UinputDevice::physPrefix) + "output";
    device.keys.assign(digitKeys.begin(), digitKeys.end());
    device.keys.push_back(BTN_LEFT);
    device.relativeAxes = {REL_X, REL_Y};
    return device;
}

} // namespace

EvdevBridge::EvdevBridge(QObject* parent) : Bridge(parent)
{
    m_clickQuirk = new ClickQuirk(followLogind(), ClickQuirk::installedFile, this);
    QObject::connect(m_clickQuirk, &ClickQuirk::sessionStartKnown, this,
                     &EvdevBridge::clickLimitChanged);
    QObject::connect(this, &Bridge::sessionInactive, this, [this] { followSession(false); });
    QObject::connect(this, &Bridge::sessionActive, this, [this] { followSession(true); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, this,
                         &EvdevBridge::followActivity);
    }
}

EvdevBridge::~EvdevBridge() = default;

// There is nothing to prompt for: the permission is the group and the udev rule.
bool EvdevBridge::trusted(bool prompt)
{
    if (m_listener && m_output)
        return true;
    if (!prompt && !m_recheck.over())
        return false;
    const bool permitted = uinputWritable() && keyboardReadable();
    if (!permitted)
        m_recheck.start();
    return permitted;
}

QObject* EvdevBridge::connectListener(Engine& engine)
{
    if (m_listener)
        return m_listener.get();
    if (!m_output)
        m_output = UinputDevice::create(outputDevice());
    std::unique_ptr<PassThrough> passThrough = m_output ? PassThrough::start() : nullptr;
    if (!passThrough)
        return nullptr;
    m_listener = std::make_unique<EvdevListener>(engine, std::move(passThrough),
                                                 [this] { return active(); });
    QObject::connect(m_listener.get(), &EvdevListener::failed, this, &EvdevBridge::listenerFailed,
                     Qt::QueuedConnection);
    m_listener->watch(m_watched.shortcuts);
    m_listener->setSessionActive(m_sessionActive);
    return m_listener.get();
}

// Connected, and no Escape read that the engine has not had yet: the loop may have come to a tick
// due at the same time first, and the Escape wins.
bool EvdevBridge::readyForTick() const
{
    return m_listener && m_output && !m_listener->escapeWaiting();
}

void EvdevBridge::postKey(quint16 code)
{
    if (!readyForTick())
        return;
    const unsigned short key = kernelKey(code);
    if (key == 0)
        return;
    const std::array<input_event, 4> events = tap(key);
    m_output->write(events.data(), events.size());
}

// The desktop places the click where its pointer is, so the clicks follow it.
void EvdevBridge::postClick()
{
    if (!readyForTick())
        return;
    const std::array<input_event, 4> events = tap(BTN_LEFT);
    m_output->write(events.data(), events.size());
}

void EvdevBridge::postKeyAndClick(quint16 code)
{
    if (!readyForTick())
        return;
    const unsigned short key = kernelKey(code);
    if (key == 0) {
        postClick();
        return;
    }
    const std::array<input_event, 4> press = tap(key);
    const std::array<input_event, 4> click = tap(BTN_LEFT);
    std::array<input_event, 8> events{};
    std::copy(press.begin(), press.end(), events.begin());
    std::copy(click.begin(), click.end(), events.begin() + 4);
    m_output->write(events.data(), events.size());
}

// The toolkit knows when its surface has the keyboard focus.
bool EvdevBridge::active() const
{
    return applicationActive();
}

void EvdevBridge::release()
{
    m_listener.reset();
    m_output.reset();
}

bool EvdevBridge::openPermissionsHelp()
{
    return openPermissionsHelpPage();
}

ClickLimit EvdevBridge::clickLimit() const
{
    return m_clickQuirk->limit();
}

// Every keyboard is read whether or not it is taken, so Escape is always seen: only the
// shortcuts change what happens here.
void EvdevBridge::watch(const WatchedKeys& keys)
{
    m_watched = keys;
    if (m_listener)
        m_listener->watch(keys.shortcuts);
}

void EvdevBridge::followActivity()
{
    if (m_listener)
        m_listener->setActive(active());
}

// An open keyboard keeps reading after the seat has gone to another session, and the
// pass-through keeps typing there: both are closed until this session is the active one again.
void EvdevBridge::followSession(bool active)
{
    m_sessionActive = active;
    if (m_listener)
        m_listener->setSessionActive(active);
}

// Every keyboard has been let go already; the poll makes a new pass-through.
void EvdevBridge::listenerFailed()
{
    m_listener.reset();
    m_output.reset();
    Q_EMIT listenerLost();
}
