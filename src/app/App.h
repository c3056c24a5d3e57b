#pragma once

#include "LaunchMode.h"
#include "Preset.h"
#include "Storage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Bridge;
class Engine;
class KeyboardLoop;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QTimer;
class QWidget;
class SystemTraySelection;
class TrayIcon;
class WindowDestruction;

// The owner of the one window and the program's life: builds everything at launch, reacts to
// the controls and keeps the window in step with the engine and the keyboard listener. Those
// run on the keyboard loop (KeyboardLoop): the App commands them through it and shows the state
// it publishes, so the window never sits between a key and its delivery.
//
// Its methods live beside the behaviour they belong to:
//   src/app/App.cpp              creation, the launch, restore, the tray icon's commands, hooks,
//                                listener connection and poll, reopen, sleep and session,
//                                termination, the window destroyed by another client
//   src/ui/ControlFactory.cpp    label, row, card, button
//   src/ui/Theme.cpp             theme
//   src/ui/Window.cpp            icon, menus, the window and its controls, fullScreen,
//                                the help page's notice
//   src/ui/RunControls.cpp       refresh, runClicked, toggleMacro, enableChanged, stopAll
//   src/ui/AutoSave.cpp          currentPreset, autoSave, save, controlTextDidChange
//   src/ui/PresetsPanel.cpp      reloadPresets, savePreset, renamePreset, deletePreset,
//                                loadPreset, loadPresetNamed
//   src/selftest/UiSelfTest.cpp  the --ui-test run
// The window's methods call only each other and the model, never one of App.cpp's, so the
// libraries of ui/ and selftest/ need App's declaration but nothing of the app's own.
class App : public QObject
{
    Q_OBJECT
public:
    // The window over a keyboard path of its own that runs on this thread.
    App(Engine& engine, Bridge& bridge, LaunchMode mode, QObject* parent = nullptr);
    // The window over the keyboard path's loop, which the launch starts.
    App(KeyboardLoop& loop, LaunchMode mode, QObject* parent = nullptr);
    ~App() override;

    // Stored properties, in their declared order.
    QMainWindow* window = nullptr;
    QLabel* status = nullptr;
    QList<QLabel*> states;
    QList<QLineEdit*> fields;
    QList<QComboBox*> shortcuts;
    QList<QCheckBox*> checks;
    QList<QPushButton*> buttons;
    QComboBox* output = nullptr;
    QTimer* poll = nullptr;
    // The period `poll` is made with: one second. Tests shorten it and count its ticks, so none
    // of them waits for a real second.
    std::chrono::milliseconds pollInterval{1000};
    // Read by the keyboard loop when a macro is about to start.
    std::atomic<bool> settingsValid{true};
    QLabel* saveNotice = nullptr;
    const QString testSuite;
    QLineEdit* presetName = nullptr;
    QComboBox* presetList = nullptr;
    QLabel* presetNotice = nullptr;
    // Under each macro's shortcut row: the shortcut another program holds, shown only then.
    QList<QLabel*> shortcutNotices;
    // Under the permission row: where the help page is, shown only when nothing could open it.
    QLabel* helpNotice = nullptr;

    // Made on first use and kept: under --ui-test the suite named testSuite, otherwise the
    // user's own settings. defaults() answers nullptr when the suite cannot be opened.
    Defaults* defaults() { return m_storage.defaults(); }
    PresetStore* presetStore() { return m_storage.presetStore(); }

    // The launch, in its ten steps. False when the settings could not be opened, which only
    // the --ui-test suite can fail at; the launch then stops at step 3.
    bool applicationDidFinishLaunching();

    // Factories and the styling pass.
    QLabel* label(const QString& text, bool bold = false);
    QWidget* row(const QList<QWidget*>& views);
    QFrame* card(const QList<QWidget*>& views);
    QPushButton* button(const QString& title, void (App::*action)());
    void theme(QWidget* view);

    std::optional<Preset> currentPreset();
    void reloadPresets(const std::optional<QString>& selected);

    // Launch step 7 under --ui-test; runs the interface self-test, which ends the process.
    // Tests put a stand-in here to stop the launch at that branch.
    std::function<void()> uiSelfTest;

public Q_SLOTS:
    void connect();
    void refresh();
    void fullScreen();
    void settings();
    void stopAll();
    void runClicked(QAbstractButton* sender);
    // What the Start/Stop button of macro 0 or 1 does, for the controls outside the window.
    void toggleMacro(int index);
    void enableChanged(QAbstractButton* sender);
    void savePreset();
    void renamePreset();
    void deletePreset();
    void loadPreset();
    // What Load does with the saved preset of that name selected; a name no preset has gets the
    // notice a missing selection gets.
    // Loads the saved preset of this name as Load does; false, with the panel's notice, when
    // there is none.
    bool loadPresetNamed(const QString& name);
    void controlTextDidChange(QLineEdit* field);
    void autoSave();
    void save();
    // A second launch asked for the window: bring it to the front and make it active. The
    // launcher's Wayland activation token, when it gave one, lets a compositor that demands
    // one bring the window forward.
    void reopen(const QByteArray& activationToken = {});
    void applicationWillTerminate();

private Q_SLOTS:
    // The keyboard listener stopped working: stop everything and let the poll reconnect.
    void listenerLost();

private:
    App(std::unique_ptr<KeyboardLoop> ownLoop, KeyboardLoop* loop, LaunchMode mode,
        QObject* parent);

    // Launch steps that belong to other files.
    void buildIcon();
    void buildMenus();
    bool restore();
    void buildWindow();
    QWidget* buildFrame();
    QWidget* buildColumn(QWidget* content);
    QLabel* addHeader(QWidget* column);
    QFrame* buildMacroCard(int index);
    QPushButton* addOutputRow(QWidget* column);
    QLabel* addPresetsCard(QWidget* column);
    void addStatusRows(QWidget* column);
    // Names the help page's path under the permission row when it could not be opened, and
    // hides the notice again once it could.
    void showPermissionsHelpNotice(bool unopened);
    void connectPermissionButtons();
    void buildTrayIcon();
    // Another client destroying the window ends the program as closing it does.
    void followWindowDestruction();
    void installHooks();
    void observeSleepAndSession();
    void pollTick();
    void loadSelectedPreset(const std::optional<QString>& name);
    [[noreturn]] void runUiSelfTest();

    void emitTick(int index);
    void emitBothTicks();
    // Whether a tick may post now; stops everything when the bridge is no longer trusted.
    bool mayPost();
    bool permitted();

    std::unique_ptr<KeyboardLoop> m_ownLoop;
    // The keyboard path. Once the launch has started it, the window reaches the engine and the
    // bridge's keyboard side only through it.
    KeyboardLoop& m_loop;
    Engine& m_engine;
    Bridge& m_bridge;
    LaunchMode m_mode;
    QMenuBar* m_menuBar = nullptr;
    // The window's frame before it went full screen, restored when it leaves.
    QByteArray m_normalGeometry;
    // The permission row's buttons; their actions are the listener's, made at launch.
    QPushButton* m_openSettings = nullptr;
    QPushButton* m_retryConnection = nullptr;
    // In the desktop's tray while it has one; a child of this object.
    TrayIcon* m_tray = nullptr;
    // The X11 system tray, on an X display.
    std::unique_ptr<SystemTraySelection> m_systemTray;
    std::unique_ptr<WindowDestruction> m_windowDestruction;
    Storage m_storage;
};
