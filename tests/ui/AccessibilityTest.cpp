#include "AppFixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFrame>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>

using namespace fixture;

// The window as a screen reader hears it, through Qt's accessibility interface of each control:
// every control has a name and a description, the controls of the two cards say which macro
// they belong to, and the labels beside the fields name them.
class AccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void everyControlHasItsOwnNameAndADescription();
    void theCardsControlsSayWhichMacro_data();
    void theCardsControlsSayWhichMacro();
    void aPopUpIsNamedByWhatItPicksAndReadsItsChoiceAsItsValue();
    void aStartButtonThatShowsStopStillSaysWhichMacro();
    void eachLabelNamesItsField();
    void theRenameSheetNamesItsField();
    void theCardsAreGroupsNamedByWhatTheyHold();
    void theMenusOpenFromTheKeyboard_data();
    void theMenusOpenFromTheKeyboard();
};

namespace
{

QAccessibleInterface* accessible(QObject* control)
{
    return QAccessible::queryAccessibleInterface(control);
}

QString nameOf(QObject* control)
{
    return accessible(control)->text(QAccessible::Name);
}

// Everything in the window a user can press, pick or type into, outside the menu bar.
QList<QWidget*> controls(App& app)
{
    QList<QWidget*> found;
    for (QWidget* widget : app.window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget);
        if (control && widget->window() == app.window &&
            !app.window->menuBar()->isAncestorOf(widget))
            found << widget;
    }
    return found;
}

// The labels that a screen reader reads as the name of this control.
QList<QObject*> labelsOf(QObject* control)
{
    QList<QObject*> labels;
    for (const auto& relation : accessible(control)->relations(QAccessible::Label))
        labels << relation.first->object();
    return labels;
}

QLabel* labelTitled(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace

void AccessibilityTest::everyControlHasItsOwnNameAndADescription()
{
    Launch run;
    App& app = run.launch();
    const QList<QWidget*> all = controls(app);
    // The full-screen button, four on each card, two in the output row, six on the presets card
    // and the permission row's two.
    QCOMPARE(all.size(), 19);
    QMap<QString, int> named;
    for (QWidget* control : all) {
        const QString name = nameOf(control);
        const QString what = QStringLiteral("%1 \"%2\"")
                                 .arg(QLatin1String(control->metaObject()->className()), name);
        QVERIFY2(!name.isEmpty(), qPrintable(what + QStringLiteral(" has no name")));
        QVERIFY2(!accessible(control)->text(QAccessible::Description).isEmpty(),
                 qPrintable(what + QStringLiteral(" has no description")));
        ++named[name];
    }
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        QVERIFY2(
            it.value() == 1,
            qPrintable(QStringLiteral("\"%1\" names %2 controls").arg(it.key()).arg(it.value())));
}

void AccessibilityTest::theCardsControlsSayWhichMacro_data()
{
    QTest::addColumn<int>("macro");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("interval");
    QTest::newRow("keyboard repeat") << 0 << "Enable keyboard repeat"
                                     << "Start keyboard repeat"
                                     << "Keyboard repeat shortcut"
                                     << "Keyboard repeat interval";
    QTest::newRow("left mouse click") << 1 << "Enable left mouse click"
                                      << "Start left mouse click"
                                      << "Left mouse click shortcut"
                                      << "Left mouse click interval";
}

void AccessibilityTest::theCardsControlsSayWhichMacro()
{
    QFETCH(int, macro);
    QFETCH(QString, enable);
    QFETCH(QString, start);
    QFETCH(QString, shortcut);
    QFETCH(QString, interval);

    Launch run;
    App& app = run.launch();
    QCOMPARE(nameOf(app.checks[macro]), enable);
    QCOMPARE(nameOf(app.buttons[macro]), start);
    QCOMPARE(nameOf(app.shortcuts[macro]), shortcut);
    QCOMPARE(nameOf(app.fields[macro]), interval);
}

void AccessibilityTest::aPopUpIsNamedByWhatItPicksAndReadsItsChoiceAsItsValue()
{
    Launch run;
    App& app = run.launch();
    QComboBox* shortcut = app.shortcuts[0];
    choose(shortcut, 2);
    QCOMPARE(accessible(shortcut)->role(), QAccessible::ComboBox);
    QCOMPARE(nameOf(shortcut), QStringLiteral("Keyboard repeat shortcut"));
    QCOMPARE(accessible(shortcut)->text(QAccessible::Value), QStringLiteral("F6"));
    QCOMPARE(nameOf(app.output), QStringLiteral("Keyboard output"));
    QCOMPARE(accessible(app.output)->text(QAccessible::Value), app.output->currentText());

    // Its list is still there to browse, and it still opens it.
    QCOMPARE(accessible(shortcut)->childCount(), 1);
    QCOMPARE(accessible(shortcut)->child(0)->object(), shortcut->view());
    QAccessibleActionInterface* actions = accessible(shortcut)->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(shortcut->view()->isVisible());
    shortcut->hidePopup();
}

void AccessibilityTest::aStartButtonThatShowsStopStillSaysWhichMacro()
{
    Launch run;
    App& app = run.launch();
    QTest::mouseClick(app.buttons[0], Qt::LeftButton);
    QCOMPARE(app.buttons[0]->text(), QStringLiteral("Stop"));
    QCOMPARE(nameOf(app.buttons[0]), QStringLiteral("Stop keyboard repeat"));
    QCOMPARE(nameOf(app.buttons[1]), QStringLiteral("Start left mouse click"));

    QTest::mouseClick(app.buttons[0], Qt::LeftButton);
    QCOMPARE(app.buttons[0]->text(), QStringLiteral("Start"));
    QCOMPARE(nameOf(app.buttons[0]), QStringLiteral("Start keyboard repeat"));

    // A screen reader presses it as a button, through its action.
    QCOMPARE(accessible(app.buttons[1])->role(), QAccessible::Button);
    QAccessibleActionInterface* actions = accessible(app.buttons[1])->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(run.engine.running[1]);
    QCOMPARE(nameOf(app.buttons[1]), QStringLiteral("Stop left mouse click"));
}

void AccessibilityTest::eachLabelNamesItsField()
{
    Launch run;
    App& app = run.launch();
    for (int i = 0; i < 2; ++i) {
        QWidget* card = app.fields[i]->parentWidget()->parentWidget();
        QLabel* shortcut = labelTitled(card, QStringLiteral("Shortcut"));
        QLabel* every = labelTitled(card, QStringLiteral("Every"));
        QVERIFY(shortcut && every);
        QCOMPARE(shortcut->buddy(), app.shortcuts[i]);
        QCOMPARE(every->buddy(), app.fields[i]);
        QCOMPARE(labelsOf(app.shortcuts[i]), QList<QObject*>{shortcut});
        QCOMPARE(labelsOf(app.fields[i]), QList<QObject*>{every});
    }
    QLabel* output = labelTitled(app.window, QStringLiteral("Keyboard output"));
    QVERIFY(output);
    QCOMPARE(output->buddy(), app.output);
    QCOMPARE(labelsOf(app.output), QList<QObject*>{output});
}

void AccessibilityTest::theRenameSheetNamesItsField()
{
    Launch run;
    App& app = run.launch();
    const std::optional<Preset> preset = app.currentPreset();
    QVERIFY(preset);
    QVERIFY(app.presetStore()->save(*preset, QStringLiteral("Evening")));
    app.reloadPresets(QStringLiteral("Evening"));
    QTest::mouseClick(buttonTitled(app.window, QStringLiteral("Rename")), Qt::LeftButton);
    QPointer<QMessageBox> sheet = openSheet(app.window);
    QVERIFY(sheet);
    auto* field = qobject_cast<QLineEdit*>(sheet->focusWidget());
    QVERIFY(field);
    QCOMPARE(nameOf(field), QStringLiteral("New preset name"));
    QVERIFY(!accessible(field)->text(QAccessible::Description).isEmpty());
    press(sheet, QStringLiteral("Cancel"));
}

void AccessibilityTest::theCardsAreGroupsNamedByWhatTheyHold()
{
    Launch run;
    App& app = run.launch();
    const std::pair<QWidget*, QString> cards[] = {
        {app.checks[0], QStringLiteral("Keyboard repeat")},
        {app.checks[1], QStringLiteral("Left mouse click")},
        {app.presetList, QStringLiteral("Named presets")},
    };
    for (const auto& [inside, name] : cards) {
        QFrame* card = nullptr;
        for (QWidget* parent = inside->parentWidget(); parent && !card;
             parent = parent->parentWidget())
            card = qobject_cast<QFrame*>(parent);
        QVERIFY(card);
        // Not a frame, which AT-SPI tells a screen reader is a window of its own.
        QCOMPARE(accessible(card)->role(), QAccessible::Grouping);
        QCOMPARE(nameOf(card), name);
        QVERIFY(!accessible(card)->text(QAccessible::Description).isEmpty());
        // The group holds the card's controls.
        QAccessibleInterface* control = accessible(inside);
        while (control && control->object() != card)
            control = control->parent();
        QVERIFY(control);
    }
}

void AccessibilityTest::theMenusOpenFromTheKeyboard_data()
{
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<int>("menu");
    QTest::newRow("F10") << QList<QKeyCombination>{Qt::Key_F10} << 0;
    QTest::newRow("Alt+T") << QList<QKeyCombination>{Qt::ALT | Qt::Key_T} << 0;
    QTest::newRow("Alt+V") << QList<QKeyCombination>{Qt::ALT | Qt::Key_V} << 1;
    QTest::newRow("Alt, then Down") << QList<QKeyCombination>{Qt::Key_Alt, Qt::Key_Down} << 0;
    QTest::newRow("F10, then Right") << QList<QKeyCombination>{Qt::Key_F10, Qt::Key_Right} << 1;
}

// Keys as the window system hands them to the window, through Qt's shortcut map.
void AccessibilityTest::theMenusOpenFromTheKeyboard()
{
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, menu);
    Launch run;
    App& app = run.launch();
    QVERIFY(QTest::qWaitForWindowActive(app.window));
    QMenuBar* bar = app.window->menuBar();
    QVERIFY(!QApplication::activePopupWidget());

    for (const QKeyCombination key : keys) {
        QWindow* target = QApplication::activePopupWidget()
                              ? QApplication::activePopupWidget()->windowHandle()
                              : app.window->windowHandle();
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
    QMenu* opened = bar->actions()[menu]->menu();
    QTRY_COMPARE(QApplication::activePopupWidget(), opened);
    QVERIFY(opened->isVisible());
    // Its first item is there to be chosen with Enter.
    QTest::keyClick(opened->windowHandle(), Qt::Key_Down);
    QCOMPARE(opened->activeAction(), opened->actions().constFirst());

    QTest::keyClick(opened->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!opened->isVisible());
}

TOLVANE_APP_TEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
