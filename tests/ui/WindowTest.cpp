#include "Window.h"

#include "AppFixture.h"
#include "Reach.h"
#include "Theme.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFrame>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

using namespace fixture;

Q_DECLARE_METATYPE(QList<int>)

// The window as the launch builds it: the column's views in order, what the controls show of
// the restored settings, the menus, full screen, and a layout that keeps every control inside
// the content at the smallest and at a large size, with the longest texts the window can show.
class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void theColumnHoldsTheTenViewsInOrder();
    void theMacroCardsCarryTheirTagsAndNames();
    void theControlsShowTheRestoredSettings();
    void theWindowStartsAtItsMinimumContentSize();
    void theIconIsTheCompiledInResource();
    void everyControlLiesInsideTheContent_data();
    void everyControlLiesInsideTheContent();
    void everyControlStaysReachableInAWindowMadeSmaller();
    void everyControlStaysReachableWithEveryNoticeShown();
    void noStateOrNoticeMovesAControl_data();
    void noStateOrNoticeMovesAControl();
    void theHelpPageNoticeShowsInViewBelowEverything();
    void aLongIntervalShowsItsStart();
    void fullScreenTwiceRestoresTheFrame();
    // Last: it ends an event loop.
    void theMenusQuitAndToggleFullScreen();
};

namespace
{

QWidget* column(App& app)
{
    return contentView(app.window)->layout()->itemAt(0)->widget();
}

QList<QWidget*> arranged(QWidget* stack)
{
    QList<QWidget*> views;
    for (int i = 0; i < stack->layout()->count(); ++i) {
        if (QWidget* view = stack->layout()->itemAt(i)->widget())
            views << view;
    }
    return views;
}

QStringList texts(QWidget* root)
{
    QStringList found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            found << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            found << button->text();
    }
    return found;
}

// What can change on the window while it is open: each macro's state, and the notices.
enum class State { Off, Running, Paused };
enum class Notice {
    ShortcutsHeldElsewhere,
    ClicksNeedTheSetting,
    ClicksNeedALogin,
    IntervalRefused,
    ShortcutsCollide,
    SaveFailed,
    Saved,
    LongPresetName,
    PermissionNeeded,
    ListenerUnavailable,
};

// Brings a notice about the way a user meets it.
void show(Launch& run, Notice notice)
{
    App& app = *run.app;
    switch (notice) {
    case Notice::ShortcutsHeldElsewhere:
        run.bridge.taken = {run.engine.keys[0], run.engine.keys[1]};
        app.refresh();
        break;
    case Notice::ClicksNeedTheSetting:
    case Notice::ClicksNeedALogin:
        run.bridge.clicks = notice == Notice::ClicksNeedTheSetting ? ClickLimit::QuirkMissing
                                                                   : ClickLimit::QuirkUnread;
        app.refresh();
        break;
    case Notice::IntervalRefused:
        type(app.fields[0], QStringLiteral("4000"));
        break;
    case Notice::ShortcutsCollide:
        choose(app.shortcuts[1], app.shortcuts[0]->currentIndex());
        break;
    case Notice::SaveFailed: {
        // The settings folder is a file: no write can land.
        QDir(Defaults::folder()).removeRecursively();
        QDir().mkpath(configFolder());
        QFile blocker(Defaults::folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        choose(app.output, 4);
        break;
    }
    case Notice::Saved:
        choose(app.output, 4);
        break;
    case Notice::LongPresetName:
        type(app.presetName, QString(80, QLatin1Char('W')));
        QTest::mouseClick(buttonTitled(app.window, QStringLiteral("Save preset")), Qt::LeftButton);
        break;
    case Notice::PermissionNeeded:
        run.bridge.isTrusted = false;
        app.refresh();
        break;
    case Notice::ListenerUnavailable:
        run.bridge.canListen = false;
        run.engine.tap = nullptr;
        app.refresh();
        break;
    }
}

void show(Launch& run, State state)
{
    run.engine.running = {state != State::Off, state != State::Off};
    run.bridge.isActive = state == State::Paused;
    run.app->refresh();
}

// Every control of the window but the help page's notice, where the central widget shows it,
// in the order the window made them. The help notice, the column's last view, has a test of its
// own.
QList<std::pair<QWidget*, QRect>> placed(App& app)
{
    QList<std::pair<QWidget*, QRect>> controls;
    QWidget* central = app.window->centralWidget();
    for (QWidget* widget : central->findChildren<QWidget*>()) {
        if (isControl(widget) && widget->window() == app.window && widget != app.helpNotice)
            controls.append({widget, QRect(widget->mapTo(central, QPoint(0, 0)), widget->size())});
    }
    return controls;
}

// The first control that is not where it was, named with its text and both places.
QString firstMoved(App& app, const QList<std::pair<QWidget*, QRect>>& before)
{
    const QList<std::pair<QWidget*, QRect>> now = placed(app);
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (now[i] == before[i])
            continue;
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        return QStringLiteral("%1 \"%2\" moved from %3 to %4")
            .arg(QLatin1String(now[i].first->metaObject()->className()),
                 now[i].first->property("text").toString(), text(before[i].second),
                 text(now[i].second));
    }
    return {};
}

// Whether a label's text fits in the room the label keeps: on one line beside other views, in
// its lines when it wraps.
bool fitsItsRoom(QLabel* label)
{
    if (!label->wordWrap())
        return label->sizeHint().width() <= label->width();
    return label->heightForWidth(label->width()) <= label->height();
}

QAction* actionTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* action : bar->findChildren<QAction*>()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

void WindowTest::theColumnHoldsTheTenViewsInOrder()
{
    Launch run;
    App& app = run.launch();
    const QList<QWidget*> views = arranged(column(app));
    QCOMPARE(views.size(), 10);
    QCOMPARE(column(app)->width(), 532);
    QCOMPARE(qobject_cast<QBoxLayout*>(column(app)->layout())->spacing(), 18);

    QCOMPARE(texts(views[0]), (QStringList{"> TOLVANE", "Full screen"}));
    QCOMPARE(views[0]->width(), 532);
    QCOMPARE(qobject_cast<QLabel*>(views[1])->text(),
             QStringLiteral("Toggle once to repeat. Escape always stops both macros."));
    for (int card : {2, 3, 7}) {
        QVERIFY(qobject_cast<QFrame*>(views[card]));
        QCOMPARE(views[card]->width(), 532);
        QCOMPARE(views[card]->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    }
    QCOMPARE(texts(views[4]), (QStringList{"Keyboard output", "Stop all · Esc"}));
    QVERIFY(views[4]->isAncestorOf(app.output));
    QCOMPARE(views[4]->width(), 532);
    QCOMPARE(qobject_cast<QLabel*>(views[5])->text(),
             QStringLiteral("Paused while editing here. Mouse clicks follow your pointer.\n"
                            "0.001s is best effort; actual speed varies."));
    QCOMPARE(views[6], app.saveNotice);
    QCOMPARE(texts(views[7]), (QStringList{"NAMED PRESETS", "Save preset", "Load", "Rename",
                                           "Delete", app.presetNotice->text()}));
    QCOMPARE(arranged(views[7]).last(), app.presetNotice);
    QCOMPARE(app.presetName->placeholderText(), QStringLiteral("Preset name"));
    QCOMPARE(app.presetName->width(), 220);
    QCOMPARE(app.presetList->width(), 220);
    QCOMPARE(views[8], app.status);
    QCOMPARE(texts(views[9]), (QStringList{"Open Accessibility Settings", "Retry connection",
                                           app.helpNotice->text()}));
    QCOMPARE(arranged(views[9]).last(), app.helpNotice);
}

void WindowTest::theMacroCardsCarryTheirTagsAndNames()
{
    Launch run;
    App& app = run.launch();
    const QStringList names{"Keyboard repeat", "Left mouse click"};
    const QStringList accessible{"Enable keyboard repeat", "Enable left mouse click"};
    for (int i = 0; i < 2; ++i) {
        QWidget* card = arranged(column(app))[2 + i];
        QVERIFY(card->isAncestorOf(app.checks[i]));
        QVERIFY(card->isAncestorOf(app.buttons[i]));
        QVERIFY(card->isAncestorOf(app.fields[i]));
        QVERIFY(texts(card).contains(names[i]));
        QCOMPARE(app.checks[i]->text(), QString());
        QCOMPARE(app.checks[i]->accessibleName(), accessible[i]);
        QCOMPARE(app.checks[i]->property("tag").toInt(), i);
        QCOMPARE(app.buttons[i]->property("tag").toInt(), i);
        QCOMPARE(app.fields[i]->width(), 75);
        QCOMPARE(arranged(card)[0]->width(), 500);
        QCOMPARE(app.shortcuts[i]->count(), 6);
    }
    QCOMPARE(app.output->count(), 10);
    QCOMPARE(app.output->itemText(9), QStringLiteral("9"));
}

void WindowTest::theControlsShowTheRestoredSettings()
{
    Defaults settings = Defaults::standard();
    QVERIFY(settings.setInteger(QStringLiteral("key0"), 97));
    QVERIFY(settings.setInteger(QStringLiteral("key1"), 101));
    QVERIFY(settings.setInteger(QStringLiteral("digit"), 7));
    QVERIFY(settings.setBool(QStringLiteral("enabled0"), false));
    QVERIFY(settings.setDouble(QStringLiteral("interval1"), 2.0));

    Launch run;
    App& app = run.launch();
    QCOMPARE(app.shortcuts[0]->currentText(), QStringLiteral("F6"));
    QCOMPARE(app.shortcuts[1]->currentIndex(), 5);
    QCOMPARE(app.output->currentText(), QStringLiteral("7"));
    QVERIFY(!app.checks[0]->isChecked());
    QVERIFY(app.checks[1]->isChecked());
    QCOMPARE(app.fields[0]->text(), QStringLiteral("0.05"));
    QCOMPARE(app.fields[1]->text(), QStringLiteral("2.0"));
}

void WindowTest::theWindowStartsAtItsMinimumContentSize()
{
    Launch run;
    App& app = run.launch();
    QWidget* content = contentView(app.window);
    QCOMPARE(content->size(), QSize(580, 700));
    QCOMPARE(content->minimumSize(), QSize(580, 700));
    QCOMPARE(app.window->windowTitle(), QStringLiteral("Tolvane"));
    QCOMPARE(content->palette().color(QPalette::Window), QColor(Qt::black));

    // It cannot be made smaller, only larger.
    setContentSize(app.window, QSize(400, 500));
    QCOMPARE(content->size(), QSize(580, 700));
    setContentSize(app.window, QSize(900, 800));
    QCOMPARE(content->size(), QSize(900, 800));
}

void WindowTest::theIconIsTheCompiledInResource()
{
    Launch run;
    run.launch();
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(QSize(256, 256)).size(), QSize(256, 256));
    // Matches the window to the installed desktop entry, org.tolvane.Tolvane.desktop.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.tolvane.Tolvane"));
}

void WindowTest::everyControlLiesInsideTheContent_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("longestTexts");
    QTest::newRow("580x700") << QSize(580, 700) << false;
    QTest::newRow("1440x900") << QSize(1440, 900) << false;
    QTest::newRow("580x700, longest texts") << QSize(580, 700) << true;
    QTest::newRow("1440x900, longest texts") << QSize(1440, 900) << true;
}

void WindowTest::everyControlLiesInsideTheContent()
{
    QFETCH(QSize, size);
    QFETCH(bool, longestTexts);
    Launch run;
    App& app = run.launch();
    if (longestTexts) {
        for (QLabel* state : app.states)
            state->setText(QStringLiteral("PAUSED · app focused"));
        for (QPushButton* button : app.buttons)
            button->setText(QStringLiteral("Stop"));
        app.saveNotice->setText(QStringLiteral("Not saved: could not write the settings file. "
                                               "Your changes apply until Tolvane quits."));
        app.presetNotice->setText(QStringLiteral("Loaded “") + QString(80, QLatin1Char('W')) +
                                  QStringLiteral("”. Both macros are OFF."));
        app.status->setText(QStringLiteral("Accessibility granted, but keyboard listener "
                                           "unavailable. Quit and reopen the app. ") +
                            QString(200, QLatin1Char('x')));
        for (QLineEdit* field : app.fields)
            field->setText(QStringLiteral("0.0010000000000000002"));
    }
    setContentSize(app.window, size);
    QWidget* content = contentView(app.window);
    QCOMPARE(content->size(), size);

    QWidget* col = column(app);
    QCOMPARE(col->geometry().topLeft(), QPoint((size.width() - 532) / 2, 24));
    QCOMPARE(col->width(), 532);

    int controls = 0;
    for (QWidget* widget : content->findChildren<QWidget*>()) {
        if (!isControl(widget) || widget->window() != app.window)
            continue;
        ++controls;
        const QRect rect(widget->mapTo(content, QPoint(0, 0)), widget->size());
        QVERIFY2(QRect(QPoint(0, 0), size).contains(rect),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                .arg(widget->metaObject()->className())
                                .arg(rect.x())
                                .arg(rect.y())
                                .arg(rect.width())
                                .arg(rect.height())));
        // Nothing lies beyond the column's width, which would widen a card or a row.
        QVERIFY(col->geometry().contains(rect));
    }
    QCOMPARE(controls, 40);
    // The status line shows two lines of a long text, never more.
    if (longestTexts) {
        QVERIFY(app.status->height() <= 2 * app.status->fontMetrics().lineSpacing());
        QVERIFY(app.status->height() >= 2 * app.status->fontMetrics().height());
    }
}

void WindowTest::everyControlStaysReachableInAWindowMadeSmaller()
{
    Launch run;
    App& app = run.launch();
    // The window asks for room for the whole content...
    const QSize chrome = app.window->size() - app.window->centralWidget()->size();
    QCOMPARE(app.window->minimumSize(), QSize(580, 700) + chrome);
    app.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));

    // ...but a tiling window manager imposes its own size.
    app.window->windowHandle()->resize(460, 500);
    QTRY_COMPARE(app.window->size(), QSize(460, 500));
    QTRY_COMPARE(app.window->centralWidget()->size(), QSize(460, 500) - chrome);

    auto* area = qobject_cast<QScrollArea*>(app.window->centralWidget());
    if (area) {
        QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    }
    QCOMPARE(reachEveryControl(app), 37);
}

// Both shortcuts held elsewhere, the listener's status, a failed save, a long preset notice and
// a help page nothing could open, all at once at the smallest size: the help page's notice takes
// the column past the window, and scrolling still reaches every control.
void WindowTest::everyControlStaysReachableWithEveryNoticeShown()
{
    Launch run;
    App& app = run.launch();
    QObject listener;
    run.bridge.isTrusted = true;
    run.engine.tap = &listener;
    run.bridge.taken = {50, 48};
    app.refresh();
    app.saveNotice->setText(QStringLiteral("Not saved: could not write the settings file. Your "
                                           "changes apply until Tolvane quits."));
    app.presetNotice->setText(QStringLiteral("Could not save preset."));
    run.bridge.helpPageOpens = false;
    app.settings();
    app.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    QCOMPARE(app.window->centralWidget()->size(), QSize(580, 700));
    for (QLabel* notice : app.shortcutNotices)
        QVERIFY(notice->isVisibleTo(app.window));
    // Once the notice has reached the column, it is taller than the window.
    QWidget* col = column(app);
    QTRY_COMPARE(col->height(), col->heightForWidth(532));
    QVERIFY(24 + col->height() > 700);
    QCOMPARE(app.status->height(), 2 * app.status->fontMetrics().lineSpacing());

    QVERIFY(app.helpNotice->isVisibleTo(app.window));
    QCOMPARE(reachEveryControl(app), 40);
    run.engine.tap = nullptr;
}

void WindowTest::noStateOrNoticeMovesAControl_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<int>>("notices");

    const std::pair<const char*, QList<Notice>> notices[] = {
        {"no notice", {}},
        {"shortcuts held elsewhere", {Notice::ShortcutsHeldElsewhere}},
        {"clicks need the libinput setting", {Notice::ClicksNeedTheSetting}},
        {"clicks need a login", {Notice::ClicksNeedALogin}},
        {"interval refused", {Notice::IntervalRefused}},
        {"shortcuts collide", {Notice::ShortcutsCollide}},
        {"save failed", {Notice::SaveFailed}},
        {"saved", {Notice::Saved}},
        {"long preset name", {Notice::LongPresetName}},
        {"permission needed", {Notice::PermissionNeeded}},
        {"listener unavailable", {Notice::ListenerUnavailable}},
        // Each one that can show beside the others.
        {"every notice",
         {Notice::ShortcutsHeldElsewhere, Notice::SaveFailed, Notice::LongPresetName,
          Notice::PermissionNeeded}},
    };
    const std::pair<const char*, State> states[] = {
        {"off", State::Off}, {"running", State::Running}, {"paused", State::Paused}};
    for (const QSize size : {QSize(580, 700), QSize(1440, 900)}) {
        for (const auto& [noticeName, shown] : notices) {
            for (const auto& [stateName, state] : states) {
                QList<int> codes;
                for (Notice notice : shown)
                    codes << static_cast<int>(notice);
                QTest::addRow("%dx%d, %s, %s", size.width(), size.height(), noticeName, stateName)
                    << size << static_cast<int>(state) << codes;
            }
        }
    }
}

// Against the window as it starts (both macros off, no notice), at the same size: every control
// stays where it was, and at the smallest size the content still needs no scrolling.
void WindowTest::noStateOrNoticeMovesAControl()
{
    QFETCH(QSize, size);
    QFETCH(int, state);
    QFETCH(QList<int>, notices);
    Launch run;
    App& app = run.launch();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    setContentSize(app.window, size);
    const QList<std::pair<QWidget*, QRect>> before = placed(app);

    for (int notice : notices)
        show(run, static_cast<Notice>(notice));
    show(run, static_cast<State>(state));

    // As the event loop lays it out, and as a layout pass from scratch does.
    QTRY_VERIFY2(firstMoved(app, before).isEmpty(), qPrintable(firstMoved(app, before)));
    layoutSubtree(app.window);
    QVERIFY2(firstMoved(app, before).isEmpty(), qPrintable(firstMoved(app, before)));

    for (QLabel* label : QList<QLabel*>{app.states[0], app.states[1], app.shortcutNotices[0],
                                        app.shortcutNotices[1], app.saveNotice, app.status})
        QVERIFY2(fitsItsRoom(label), qPrintable(label->text()));
    auto* area = qobject_cast<QScrollArea*>(app.window->centralWidget());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QCOMPARE(contentView(app.window)->size(), size);
}

// Nothing could open the help page: its path shows under the permission row, below every other
// control, and in view, though the column is then taller than the smallest window.
void WindowTest::theHelpPageNoticeShowsInViewBelowEverything()
{
    Launch run;
    App& app = run.launch();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    QCOMPARE(app.window->centralWidget()->size(), QSize(580, 700));
    run.bridge.helpPageOpens = false;
    QTest::mouseClick(buttonTitled(app.window, QStringLiteral("Open Accessibility Settings")),
                      Qt::LeftButton);
    QVERIFY(app.helpNotice->isVisibleTo(app.window));
    QVERIFY(app.helpNotice->text().startsWith(QStringLiteral("Could not open the help page")));

    QWidget* content = contentView(app.window);
    const int top = app.helpNotice->mapTo(content, QPoint(0, 0)).y();
    for (const auto& [control, place] : placed(app))
        QVERIFY(control->mapTo(content, QPoint(0, control->height())).y() <= top);
    QTRY_COMPARE(shownPart(app.helpNotice).size(), app.helpNotice->size());
}

void WindowTest::aLongIntervalShowsItsStart()
{
    const QString text = QStringLiteral("0.0010000000000000002");
    writeSettingsFile(R"({"interval0":0.0010000000000000002})");
    Launch run;
    App& app = run.launch();
    QCOMPARE(app.fields[0]->text(), text);
    QVERIFY(app.fields[0]->fontMetrics().horizontalAdvance(text) > app.fields[0]->width());
    QCOMPARE(app.fields[0]->cursorPosition(), 0);

    // The same when a preset brings it.
    Preset preset = *app.currentPreset();
    preset.intervals[1] = run.engine.intervals[0];
    QVERIFY(app.presetStore()->save(preset, QStringLiteral("Long")));
    app.reloadPresets(QStringLiteral("Long"));
    app.fields[1]->setCursorPosition(3);
    app.loadPreset();
    QCOMPARE(app.fields[1]->text(), text);
    QCOMPARE(app.fields[1]->cursorPosition(), 0);
}

void WindowTest::theMenusQuitAndToggleFullScreen()
{
    Launch run;
    App& app = run.launch();
    QMenuBar* bar = app.window->menuBar();
    QAction* quit = actionTitled(bar, QStringLiteral("Quit Tolvane"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    QAction* toggle = actionTitled(bar, QStringLiteral("Toggle Full Screen"));
    QVERIFY(toggle);
    QVERIFY(toggle->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)));
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::FullScreen))
        QVERIFY(toggle->shortcuts().contains(key));
    QCOMPARE(bar->actions().size(), 2);
    // As shown and as assistive tools read them: the titles without the '&' of their mnemonics.
    QAccessibleInterface* menus = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(menus->childCount(), 2);
    QCOMPARE(menus->child(0)->text(QAccessible::Name), QStringLiteral("Tolvane"));
    QCOMPARE(menus->child(1)->text(QAccessible::Name), QStringLiteral("View"));
    QVERIFY(bar->actions()[0]->menu()->actions().contains(quit));
    QVERIFY(bar->actions()[1]->menu()->actions().contains(toggle));

    // The event loop ends when the item is chosen.
    bool quitting = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &app, [&] { quitting = true; });
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quitting);
}

void WindowTest::fullScreenTwiceRestoresTheFrame()
{
    Launch run;
    App& app = run.launch();
    const QRect before = app.window->geometry();
    QPushButton* button = buttonTitled(app.window, QStringLiteral("Full screen"));
    QVERIFY(button);

    button->click();
    QTRY_VERIFY(app.window->isFullScreen());
    QWidget* content = contentView(app.window);
    QTRY_COMPARE(column(app)->geometry().topLeft(), QPoint((content->width() - 532) / 2, 24));

    actionTitled(app.window->menuBar(), QStringLiteral("Toggle Full Screen"))->trigger();
    QTRY_VERIFY(!app.window->isFullScreen());
    QTRY_COMPARE(app.window->geometry(), before);
}

TOLVANE_APP_TEST_MAIN(WindowTest)
#include "WindowTest.moc"
