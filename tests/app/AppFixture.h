#pragma once

// A launched App on the offscreen platform, over the simulated bridge, with its settings in a
// temporary configuration folder. The XDG folders are set before the QApplication exists.

#include "App.h"
#include "Defaults.h"
#include "Engine.h"
#include "SimulatedBridge.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>

namespace fixture
{

inline QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString configFolder()
{
    return home().filePath(QStringLiteral("config"));
}

// The settings file of the user's own domain, as the program keeps it.
inline QString settingsFile()
{
    return Defaults::standard().filePath();
}

inline void prepareEnvironment()
{
    qputenv("XDG_CONFIG_HOME", configFolder().toUtf8());
    qputenv("XDG_STATE_HOME", home().filePath(QStringLiteral("state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home().filePath(QStringLiteral("runtime")).toUtf8());
    const QString runtime = home().filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Every test starts from a user who never ran Tolvane.
inline void forgetSettings()
{
    QFile::remove(configFolder() + QStringLiteral("/tolvane")); // a file left by a failure test
    QDir(configFolder()).removeRecursively();
    QDir(home().filePath(QStringLiteral("state"))).removeRecursively();
}

inline void writeSettingsFile(const QByteArray& json)
{
    QDir().mkpath(QFileInfo(settingsFile()).path());
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

inline QByteArray readSettingsFile()
{
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

struct Launch {
    Engine engine;
    SimulatedBridge bridge;
    std::unique_ptr<App> app;

    explicit Launch(bool trusted = true) { bridge.isTrusted = trusted; }
    ~Launch()
    {
        engine.stopAll();
        app.reset();
        // Timers of stopped macros and finished dialogs go once control returns to a loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    App& launch(LaunchMode mode = LaunchMode::Normal)
    {
        app = std::make_unique<App>(engine, bridge, mode);
        app->applicationDidFinishLaunching();
        return *app;
    }

    // A normal launch whose poll ticks every few milliseconds instead of every second, for the
    // tests that follow the poll: they wait for its ticks, never for a second to pass.
    App& launchWithFastPoll()
    {
        app = std::make_unique<App>(engine, bridge, LaunchMode::Normal);
        app->pollInterval = std::chrono::milliseconds(5);
        app->applicationDidFinishLaunching();
        return *app;
    }

    // Waits until the poll has ticked `ticks` more times.
    bool waitForPolls(int ticks)
    {
        QSignalSpy polls(app->poll, &QTimer::timeout);
        return QTest::qWaitFor([&] { return polls.count() >= ticks; }, 5000);
    }

    // Starts both macros the way a shortcut would.
    void startBoth()
    {
        engine.toggle(0);
        engine.toggle(1);
    }
};

// The button of the window, or of an open dialog, with this title.
inline QPushButton* buttonTitled(QWidget* root, const QString& title)
{
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Replaces a field's text the way a user does: select everything, type the new text.
inline void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// Selects an item of a pop-up with the keyboard, as a user does; each step is a user choice.
inline void choose(QComboBox* popUp, int index)
{
    while (popUp->currentIndex() < index)
        QTest::keyClick(popUp, Qt::Key_Down);
    while (popUp->currentIndex() > index)
        QTest::keyClick(popUp, Qt::Key_Up);
}

// The colour the theme and the auto-save give a field's text.
inline QColor textColour(QLineEdit* field)
{
    return textColor(field);
}

// The confirmation sheet that is open on the window, if any.
inline QMessageBox* openSheet(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

inline QStringList buttonTitles(QMessageBox* box)
{
    QStringList titles;
    for (QAbstractButton* button : box->buttons())
        titles << button->text();
    return titles;
}

inline void press(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + title));
}

} // namespace fixture

#define TOLVANE_APP_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        fixture::prepareEnvironment();                                                             \
        QApplication application(argc, argv);                                                      \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
