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

// The kinds of tray a desktop may have: a status notifier host on the session bus (KDE Plasma,
// GNOME's AppIndicator extension, most panels), and the X11 system tray.
enum class Tray { StatusNotifier, System };

// The macros in the desktop's tray: an icon and a tooltip that say each one's state, and a menu
// whose items ask for what the window's controls do. The window must not be in front while the
// macros work, so this is where they can be watched and stopped from. The icon is there while a
// tray is: made when one comes, with the macros as they are, and dropped when the last one goes.
// Without a tray nothing else changes.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // What the icon says now, and says when it is made.
    void show(const std::array<TrayMacro, 2>& macros);
    // A tray of this kind came or went.
    void setTray(Tray tray, bool present);
    // Whether the icon is up for a tray to show.
    bool isUp() const { return m_icon != nullptr; }

Q_SIGNALS:
    // What the card's Start/Stop button of macro 0 or 1 does.
    void toggleRequested(int index);
    void stopAllRequested();
    void showWindowRequested();
    void quitRequested();

private:
    void makeIcon();
    void dropIcon();
    // Puts the macros on the icon; a steady state draws it only once.
    void update();

    std::array<TrayMacro, 2> m_macros{};
    std::array<bool, 2> m_trays{};
    // The icon and its menu, made and dropped together.
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
    std::array<QAction*, 2> m_run{};
    // What the icon shows now.
    QString m_shown;
};
