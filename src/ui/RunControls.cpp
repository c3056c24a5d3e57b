#include "App.h"
#include "Bridge.h"
#include "Engine.h"
#include "KeyTables.h"
#include "KeyboardLoop.h"
#include "StatusFile.h"
#include "Theme.h"
#include "TrayIcon.h"
#include "Window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

namespace
{

const QString connectedText =
    QStringLiteral("Connected · settings persist · starts OFF on every launch");
const QString listenerUnavailableText =
    QStringLiteral("Accessibility granted, but keyboard listener unavailable. Quit and reopen "
                   "the app.");
const QString permissionNeededText =
    QStringLiteral("Permission needed: enable Tolvane in Accessibility. Connection retries "
                   "automatically.");

// Names the shortcut while another program holds that key. Each notice fits the one line its
// card keeps for it.
QString takenShortcutText(quint16 key)
{
    const int choice = choiceIndex(key);
    if (choice < 0)
        return {};
    const std::string_view name = choices[static_cast<std::size_t>(choice)].name;
    return QStringLiteral("%1 is held by another program: pick another shortcut or free it.")
        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

// Says why clicks closer than libinput's 25 ms would reach the desktop as one held press.
QString clickLimitText(ClickLimit limit)
{
    switch (limit) {
    case ClickLimit::None:
        break;
    case ClickLimit::QuirkMissing:
        return QStringLiteral(
            "Clicks under 0.025 s: install Tolvane's libinput setting, then log in.");
    case ClickLimit::QuirkUnread:
        return QStringLiteral("Clicks under 0.025 s: log in again, so libinput reads Tolvane's "
                              "setting.");
    }
    return {};
}

void showCardNotice(QLabel* notice, const QString& text)
{
    notice->setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    notice->setText(text);
    setTextColor(notice, hackerGreen);
}

} // namespace

void App::refresh()
{
    // The listener takes exactly the shortcut keys of the enabled macros; one it could not
    // take is shown below.
    Engine& engine = m_engine;
    Bridge& bridge = m_bridge;
    m_loop.post([&engine, &bridge] { bridge.watch(engine.watched()); });

    const KeyboardState keyboard = m_loop.state();
    const bool trusted = keyboard.trusted;
    const bool connected = keyboard.connected;
    // A shortcut that another program holds leaves the listener incomplete: the status says so,
    // though the other shortcut, Escape and the Start buttons go on working.
    const QList<quint16>& taken = keyboard.taken;
    const bool tap = connected && taken.isEmpty();
    const bool ready = tap && trusted;
    const bool active = keyboard.active;
    const QString clickNotice = clickLimitText(keyboard.clickLimit);

    std::array<TrayMacro, 2> tray;
    for (int i = 0; i < 2; ++i) {
        const bool running = keyboard.running[i];
        const RunState state = !running ? RunState::Off
                               : active ? RunState::Paused
                                        : RunState::Running;
        states[i]->setText(stateText(state));
        setTextColor(states[i], running ? hackerGreen : dimGreen);
        showRunTitle(buttons[i], running);
        const bool runnable = connected && trusted && keyboard.enabled[i] && settingsValid;
        buttons[i]->setEnabled(runnable);
        // A held shortcut is the more urgent of the click card's two notices.
        QString notice =
            taken.contains(keyboard.keys[i]) ? takenShortcutText(keyboard.keys[i]) : QString();
        if (i == 1 && notice.isEmpty())
            notice = clickNotice;
        showCardNotice(shortcutNotices[i], notice);
        tray[static_cast<std::size_t>(i)] = {state, runnable};
    }
    if (m_tray)
        m_tray->show(tray);

    status->setText(ready     ? connectedText
                    : trusted ? listenerUnavailableText
                              : permissionNeededText);

    // The file tells others how the running Tolvane is connected; the interface self-test, which
    // runs beside it and never connects, leaves it alone.
    if (m_mode != LaunchMode::UiTest)
        writeStatusLine(statusLine(trusted, tap, ready));

    setTextColor(status, ready ? dimGreen : hackerGreen);
}

void App::runClicked(QAbstractButton* sender)
{
    toggleMacro(sender->property("tag").toInt());
}

void App::toggleMacro(int index)
{
    Engine& engine = m_engine;
    m_loop.call([&engine, index] { engine.toggle(index); });
    refresh();
}

void App::enableChanged(QAbstractButton*)
{
    autoSave();
}

void App::stopAll()
{
    Engine& engine = m_engine;
    m_loop.call([&engine] { engine.stopAll(); });
}
