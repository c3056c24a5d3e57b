#include "App.h"
#include "Bridge.h"
#include "Engine.h"
#include "KeyTables.h"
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

// Names the shortcut on its macro's card while another program holds that key.
void showTakenShortcut(QLabel* notice, bool taken, quint16 key)
{
    const int choice = choiceIndex(key);
    notice->setVisible(taken && choice >= 0);
    if (!notice->isVisibleTo(notice->parentWidget()))
        return;
    const std::string_view name = choices[static_cast<std::size_t>(choice)].name;
    notice->setText(
        QStringLiteral("%1 is held by another program, so it cannot toggle this macro. Pick "
                       "another shortcut, or free the key there.")
            .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
    setTextColor(notice, hackerGreen);
}

} // namespace

void App::refresh()
{
    // The listener takes exactly the shortcut keys of the enabled macros; one it could not
    // take is shown below.
    m_bridge.watch(m_engine.watched());

    const bool trusted = m_bridge.trusted();
    const bool connected = m_engine.tap != nullptr;
    // A shortcut that another program holds leaves the listener incomplete: the status says so,
    // though the other shortcut, Escape and the Start buttons go on working.
    const QList<quint16> taken = m_bridge.takenShortcuts();
    const bool tap = connected && taken.isEmpty();
    const bool ready = tap && trusted;
    const bool active = m_bridge.active();

    std::array<TrayMacro, 2> tray;
    for (int i = 0; i < 2; ++i) {
        const bool running = m_engine.running[i];
        const RunState state = !running ? RunState::Off
                               : active ? RunState::Paused
                                        : RunState::Running;
        states[i]->setText(stateText(state));
        setTextColor(states[i], running ? hackerGreen : dimGreen);
        showRunTitle(buttons[i], i, running);
        const bool runnable = connected && trusted && m_engine.enabled[i] && settingsValid;
        buttons[i]->setEnabled(runnable);
        showTakenShortcut(shortcutNotices[i], taken.contains(m_engine.keys[i]), m_engine.keys[i]);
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
    m_engine.toggle(index);
    refresh();
}

void App::enableChanged(QAbstractButton*)
{
    autoSave();
}

void App::stopAll()
{
    m_engine.stopAll();
}
