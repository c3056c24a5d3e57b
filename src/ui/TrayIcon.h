#pragma once

#include "Window.h"

#include <QObject>
#include <QString>
#include <array>

class QAction;
class QMenu;
class QSystemTrayIcon;

// One macro as its card shows it: its state, and whether its Start button can be pressed.
struct TrayMacro {
    RunState state = RunState::Off;
    bool runnable = false;
};

// The macros in the desktop's tray: an icon and a tooltip that say each one's state, and a menu
// whose items ask for what the window's controls do. The window must not be in front while the
// macros work, so this is where they can be watched and stopped from. Where the desktop has no
// tray there is none, and nothing else changes.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // Answers nullptr when the desktop has no tray.
    static TrayIcon* create(QObject* parent);
    ~TrayIcon() override;

    void show(const std::array<TrayMacro, 2>& macros);

Q_SIGNALS:
    // What the card's Start/Stop button of macro 0 or 1 does.
    void toggleRequested(int index);
    void stopAllRequested();
    void showWindowRequested();
    void quitRequested();

private:
    explicit TrayIcon(QObject* parent);

    QMenu* m_menu;
    QSystemTrayIcon* m_icon;
    std::array<QAction*, 2> m_run{};
    // What the icon shows now, so that a steady state draws it only once.
    QString m_shown;
};
