#include "AppFixture.h"
#include "FaultInjection.h"
#include "Interval.h"
#include "KeyTables.h"
#include "PresetStore.h"
#include "Settings.h"

#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>

using namespace fixture;

namespace
{

const QString enterName =
    QStringLiteral("Enter a name (1–80 characters) and valid, distinct macro settings.");
const QString selectFirst = QStringLiteral("Select a saved preset first.");
const QString chooseFirst = QStringLiteral("Choose a saved preset first.");
const QString renameRefused = QStringLiteral("Name is empty, too long, or already exists.");
const QString initialNotice = QStringLiteral("Settings save automatically.");
const QString savedNotice =
    QStringLiteral("Saved automatically · macros stopped · presets unchanged");
const QString failedNotice = QStringLiteral(
    "Not saved: could not write the settings file. Your changes apply until Tolvane quits.");

const Preset evening{{2.0, 0.5}, {97, 101}, 7, {false, true}};
const Preset morning{{0.25, 0.01}, {98, 100}, 3, {true, true}};

QStringList listed(QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    return names;
}

void select(QComboBox* list, const QString& name)
{
    list->setCurrentIndex(list->findText(name));
}

// Clicks a button of the presets card by its title, as the user does.
void click(App& app, const QString& title)
{
    QPushButton* button = buttonTitled(app.window, title);
    QVERIFY2(button, qPrintable(title));
    QTest::mouseClick(button, Qt::LeftButton);
}

// The live settings as the next launch restores them from the disk.
Preset restoredPreset()
{
    Engine engine;
    restoreSettings(Defaults::standard(), engine);
    return enginePreset(engine);
}

// Lets the sheet that has just finished go, as the event loop would.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class PresetsPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void anEmptyStoreOffersNothingToPick();
    void savingTrimsTheNameAndSelectsIt();
    void savingIsRefusedWithoutANameOrValidSettings_data();
    void savingIsRefusedWithoutANameOrValidSettings();
    void savingChangesNoLiveSettings();
    void savingOverANameAsksFirst_data();
    void savingOverANameAsksFirst();
    void loadingWhileRunningStopsAndSavesEverything();
    void loadingAStoredInvalidPresetIsRefused();
    void renaming_data();
    void renaming();
    void cancellingARenameChangesNothing();
    void deleting_data();
    void deleting();
    void aWriteThatFailsIsReportedUntilOneLands_data();
    void aWriteThatFailsIsReportedUntilOneLands();
    void namesAreListedLikeAFileManagerDoes_data();
    void namesAreListedLikeAFileManagerDoes();
};

void PresetsPanelTest::anEmptyStoreOffersNothingToPick()
{
    Launch run;
    App& app = run.launch();
    QCOMPARE(listed(app.presetList), QStringList{"No saved presets"});
    QVERIFY(!app.presetList->isEnabled());

    click(app, QStringLiteral("Load"));
    QCOMPARE(app.presetNotice->text(), chooseFirst);
    click(app, QStringLiteral("Rename"));
    QCOMPARE(app.presetNotice->text(), selectFirst);
    QVERIFY(!openSheet(app.window));
    click(app, QStringLiteral("Delete"));
    QCOMPARE(app.presetNotice->text(), selectFirst);
    QVERIFY(!openSheet(app.window));
}

void PresetsPanelTest::savingTrimsTheNameAndSelectsIt()
{
    Launch run;
    App& app = run.launch();
    type(app.presetName, QStringLiteral("  My set  "));
    click(app, QStringLiteral("Save preset"));

    QCOMPARE(app.presetNotice->text(), QStringLiteral("Saved “My set”."));
    QCOMPARE(app.presetName->text(), QStringLiteral("My set"));
    QCOMPARE(listed(app.presetList), QStringList{"My set"});
    QVERIFY(app.presetList->isEnabled());
    QCOMPARE(app.presetList->currentText(), QStringLiteral("My set"));
    QCOMPARE(PresetStore(Defaults::standard()).all().value(QStringLiteral("My set")),
             *app.currentPreset());
}

void PresetsPanelTest::savingIsRefusedWithoutANameOrValidSettings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("interval0");
    QTest::addColumn<int>("shortcut1");

    QTest::newRow("empty name") << ""
                                << "0.05" << 1;
    QTest::newRow("only white space") << " \t "
                                      << "0.05" << 1;
    QTest::newRow("81 characters") << QString(81, QLatin1Char('x')) << "0.05" << 1;
    QTest::newRow("same shortcut twice") << "Good name"
                                         << "0.05" << 0;
    QTest::newRow("interval does not parse") << "Good name"
                                             << "fast" << 1;
}

void PresetsPanelTest::savingIsRefusedWithoutANameOrValidSettings()
{
    QFETCH(QString, name);
    QFETCH(QString, interval0);
    QFETCH(int, shortcut1);

    Launch run;
    App& app = run.launch();
    choose(app.shortcuts[1], shortcut1);
    type(app.fields[0], interval0);
    app.presetName->setText(name);
    click(app, QStringLiteral("Save preset"));

    QCOMPARE(app.presetNotice->text(), enterName);
    QVERIFY(PresetStore(Defaults::standard()).all().isEmpty());
    QCOMPARE(listed(app.presetList), QStringList{"No saved presets"});
}

void PresetsPanelTest::savingChangesNoLiveSettings()
{
    Launch run;
    App& app = run.launch();
    run.startBoth();
    app.presetName->setText(QString(80, QLatin1Char('x')));
    click(app, QStringLiteral("Save preset"));

    QCOMPARE(app.presetNotice->text(), "Saved “" + QString(80, QLatin1Char('x')) + "”.");
    QVERIFY(run.engine.running[0] && run.engine.running[1]);
    QVERIFY(!Defaults::standard().contains(SettingsKeys::interval(0)));
    QCOMPARE(app.saveNotice->text(), QStringLiteral("Settings save automatically."));
}

void PresetsPanelTest::savingOverANameAsksFirst_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name"); // as the store accepts the typed one
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("replaced");
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    for (const auto& [answer, replaced] :
         {std::pair{"Replace", true}, std::pair{"Cancel", false}}) {
        QTest::addRow("same name, %s", answer) << "Evening"
                                               << " Evening"
                                               << "Evening" << answer << replaced;
        QTest::addRow("canonically equivalent name, %s", answer)
            << composed << decomposed << decomposed << answer << replaced;
        QTest::addRow("pasted with a no-break space and a tab, %s", answer)
            << "Evening" << QStringLiteral("\u00A0Evening\t") << "Evening" << answer << replaced;
    }
}

void PresetsPanelTest::savingOverANameAsksFirst()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(bool, replaced);

    Launch run;
    App& app = run.launch();
    const Preset first = *app.currentPreset();
    app.presetName->setText(stored);
    click(app, QStringLiteral("Save preset"));
    app.presetNotice->setText(QStringLiteral("before"));

    type(app.fields[1], QStringLiteral("0.5"));
    const Preset second = *app.currentPreset();
    app.presetName->setText(typed);
    click(app, QStringLiteral("Save preset"));

    QPointer<QMessageBox> sheet = openSheet(app.window);
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->text(), QStringLiteral("Replace “") + name + QStringLiteral("” ?"));
    QCOMPARE(sheet->informativeText(), QStringLiteral("This replaces the existing saved preset."));
    QCOMPARE(buttonTitles(sheet).size(), 2);
    QVERIFY(buttonTitles(sheet).contains("Replace") && buttonTitles(sheet).contains("Cancel"));
    QCOMPARE(sheet->defaultButton()->text(), QStringLiteral("Replace"));
    // Nothing is written while the sheet is open, and what is written was fixed before it.
    QCOMPARE(PresetStore(Defaults::standard()).all(), (QMap<QString, Preset>{{stored, first}}));
    app.fields[1]->setText(QStringLiteral("0.75"));

    press(sheet, answer);
    settle();
    QVERIFY(!sheet);
    QCOMPARE(PresetStore(Defaults::standard()).all(),
             (QMap<QString, Preset>{{replaced ? name : stored, replaced ? second : first}}));
    QCOMPARE(app.presetNotice->text(),
             replaced ? QStringLiteral("Saved “") + name + QStringLiteral("”.") : "before");
}

void PresetsPanelTest::loadingWhileRunningStopsAndSavesEverything()
{
    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(evening, QStringLiteral("Evening")));
    QVERIFY(app.presetStore()->save(morning, QStringLiteral("Morning")));
    app.reloadPresets(std::nullopt);
    run.startBoth();

    select(app.presetList, QStringLiteral("Evening"));
    click(app, QStringLiteral("Load"));

    QCOMPARE(run.engine.running, (std::array<bool, 2>{false, false}));
    QCOMPARE(enginePreset(run.engine), evening);
    QCOMPARE(app.currentPreset(), std::optional<Preset>(evening));
    QCOMPARE(app.fields[0]->text(), QStringLiteral("2.0"));
    QCOMPARE(app.shortcuts[1]->currentText(), QStringLiteral("F9"));
    QVERIFY(!app.checks[0]->isChecked());
    QCOMPARE(app.output->currentText(), QStringLiteral("7"));
    const Defaults stored = Defaults::standard();
    QCOMPARE(stored.number("interval0"), 2.0);
    QCOMPARE(stored.number("interval1"), 0.5);
    QCOMPARE(stored.integer("key0"), 97);
    QCOMPARE(stored.integer("key1"), 101);
    QCOMPARE(stored.boolean("enabled0"), false);
    QCOMPARE(stored.boolean("enabled1"), true);
    QCOMPARE(stored.integer("digit"), 7);
    QCOMPARE(app.saveNotice->text(),
             QStringLiteral("Saved automatically · macros stopped · presets unchanged"));
    QCOMPARE(app.presetNotice->text(), QStringLiteral("Loaded “Evening”. Both macros are OFF."));
    QCOMPARE(app.presetName->text(), QStringLiteral("Evening"));
    // The disabled macro cannot be started; the other one can.
    QVERIFY(!app.buttons[0]->isEnabled());
    QVERIFY(app.buttons[1]->isEnabled());
}

void PresetsPanelTest::loadingAStoredInvalidPresetIsRefused()
{
    Launch run;
    App& app = run.launch();
    // Written by hand, as another program or an older file might have.
    const Preset broken{{0.0, 0.5}, {97, 97}, 3, {true, true}};
    const QJsonObject all{{QStringLiteral("Broken"), broken.toJson()}};
    QVERIFY(Defaults::standard().setData(PresetStore::key,
                                         QJsonDocument(all).toJson(QJsonDocument::Compact)));
    app.reloadPresets(std::nullopt);
    const Preset before = *app.currentPreset();
    run.startBoth();

    click(app, QStringLiteral("Load"));
    QCOMPARE(app.presetNotice->text(), chooseFirst);
    QCOMPARE(*app.currentPreset(), before);
    QVERIFY(run.engine.running[0] && run.engine.running[1]);
}

void PresetsPanelTest::renaming_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("a new name, trimmed")
        << "  Night  "
        << "Renamed to “Night”." << QStringList{"Morning", "Night"};
    QTest::newRow("its own name") << "Evening"
                                  << "Renamed to “Evening”." << QStringList{"Evening", "Morning"};
    QTest::newRow("another saved name")
        << "Morning" << renameRefused << QStringList{"Evening", "Morning"};
    QTest::newRow("empty") << "   " << renameRefused << QStringList{"Evening", "Morning"};
    QTest::newRow("too long") << QString(81, QLatin1Char('n')) << renameRefused
                              << QStringList{"Evening", "Morning"};
}

void PresetsPanelTest::renaming()
{
    QFETCH(QString, typed);
    QFETCH(QString, notice);
    QFETCH(QStringList, names);

    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(evening, QStringLiteral("Evening")));
    QVERIFY(app.presetStore()->save(morning, QStringLiteral("Morning")));
    app.reloadPresets(std::nullopt);
    app.presetName->setText(QStringLiteral("typed before"));
    select(app.presetList, QStringLiteral("Evening"));
    click(app, QStringLiteral("Rename"));

    QPointer<QMessageBox> sheet = openSheet(app.window);
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->text(), QStringLiteral("Rename preset"));
    QCOMPARE(sheet->informativeText(), QStringLiteral("Enter a unique name (1–80 characters)."));
    QCOMPARE(sheet->defaultButton()->text(), QStringLiteral("Rename"));
    auto* field = qobject_cast<QLineEdit*>(sheet->focusWidget());
    QVERIFY2(field, "typing goes into the name field");
    QCOMPARE(field->text(), QStringLiteral("Evening"));
    QCOMPARE(field->size(), QSize(300, 24));
    QVERIFY(field->isVisible());
    // The field sits between the texts and the buttons.
    QLabel* informative = nullptr;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->text() == sheet->informativeText())
            informative = label;
    }
    auto* answers = sheet->findChild<QDialogButtonBox*>();
    QVERIFY(informative && answers);
    QVERIFY(field->y() > informative->geometry().bottom());
    QVERIFY(field->geometry().bottom() < answers->y());

    type(field, typed);
    press(sheet, QStringLiteral("Rename"));
    settle();
    QVERIFY(!sheet);

    QCOMPARE(app.presetNotice->text(), notice);
    QCOMPARE(PresetStore(Defaults::standard()).all().keys(), names);
    QCOMPARE(listed(app.presetList), names);
    if (notice.startsWith("Renamed")) {
        const QString newName = typed.trimmed();
        QCOMPARE(app.presetList->currentText(), newName);
        QCOMPARE(app.presetName->text(), newName);
        QCOMPARE(PresetStore(Defaults::standard()).all().value(newName), evening);
    } else {
        QCOMPARE(app.presetName->text(), QStringLiteral("typed before"));
    }
}

void PresetsPanelTest::cancellingARenameChangesNothing()
{
    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(evening, QStringLiteral("Evening")));
    app.reloadPresets(std::nullopt);
    app.presetNotice->setText(QStringLiteral("before"));
    click(app, QStringLiteral("Rename"));
    QPointer<QMessageBox> sheet = openSheet(app.window);
    QVERIFY(sheet);
    type(qobject_cast<QLineEdit*>(sheet->focusWidget()), QStringLiteral("Other"));
    press(sheet, QStringLiteral("Cancel"));
    settle();
    QVERIFY(!sheet);
    QCOMPARE(app.presetNotice->text(), QStringLiteral("before"));
    QCOMPARE(PresetStore(Defaults::standard()).all().keys(), QStringList{"Evening"});
}

void PresetsPanelTest::deleting_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("nameAfter");

    const QStringList two{"Evening", "Morning"};
    QTest::newRow("the preset the name field shows") << two << "Evening"
                                                     << "Delete" << QStringList{"Morning"} << "";
    QTest::newRow("another preset") << two << "Morning"
                                    << "Delete" << QStringList{"Morning"} << "Morning";
    QTest::newRow("a name that differs in case") << two << "evening"
                                                 << "Delete" << QStringList{"Morning"} << "evening";
    QTest::newRow("the last preset") << QStringList{"Evening"} << ""
                                     << "Delete" << QStringList{"No saved presets"} << "";
    QTest::newRow("cancelled") << two << "Evening"
                               << "Cancel" << two << "Evening";
}

void PresetsPanelTest::deleting()
{
    QFETCH(QStringList, saved);
    QFETCH(QString, shownName);
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    QFETCH(QString, nameAfter);

    Launch run;
    App& app = run.launch();
    for (const QString& name : saved)
        QVERIFY(app.presetStore()->save(evening, name));
    app.reloadPresets(std::nullopt);
    app.presetName->setText(shownName);
    app.presetNotice->setText(QStringLiteral("before"));
    const Preset live = *app.currentPreset();
    select(app.presetList, QStringLiteral("Evening"));
    click(app, QStringLiteral("Delete"));

    QPointer<QMessageBox> sheet = openSheet(app.window);
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->text(), QStringLiteral("Delete “Evening”?"));
    QCOMPARE(sheet->informativeText(),
             QStringLiteral("This removes the saved preset. Your current macro settings stay "
                            "unchanged."));
    QCOMPARE(sheet->defaultButton()->text(), QStringLiteral("Cancel"));
    press(sheet, answer);
    settle();
    QVERIFY(!sheet);

    const bool deleted = answer == "Delete";
    QCOMPARE(app.presetNotice->text(), deleted ? "Deleted “Evening”." : "before");
    QCOMPARE(listed(app.presetList), left);
    QCOMPARE(app.presetList->isEnabled(), left != QStringList{"No saved presets"});
    QCOMPARE(app.presetName->text(), nameAfter);
    QCOMPARE(*app.currentPreset(), live);
    QCOMPARE(enginePreset(run.engine), live);
}

void PresetsPanelTest::aWriteThatFailsIsReportedUntilOneLands_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("failedPresetNotice");
    QTest::addColumn<QString>("failedSaveNotice");
    QTest::addColumn<QString>("presetNotice"); // once the write lands
    QTest::addColumn<QString>("saveNotice");
    QTest::addColumn<QStringList>("names");

    const QString loaded = QStringLiteral("Loaded “Evening”. Both macros are OFF.");
    QTest::newRow("save a new name")
        << "save new"
        << "Could not save preset." << initialNotice << "Saved “Night”." << initialNotice
        << QStringList{"Evening", "Morning", "Night"};
    QTest::newRow("save over a name")
        << "save over"
        << "Could not save preset." << initialNotice << "Saved “Evening”." << initialNotice
        << QStringList{"Evening", "Morning"};
    QTest::newRow("rename") << "rename" << renameRefused << initialNotice << "Renamed to “Night”."
                            << initialNotice << QStringList{"Morning", "Night"};
    QTest::newRow("delete") << "delete"
                            << "Could not delete preset." << initialNotice << "Deleted “Evening”."
                            << initialNotice << QStringList{"Morning"};
    QTest::newRow("load") << "load" << loaded << failedNotice << loaded << savedNotice
                          << QStringList{"Evening", "Morning"};
}

// Every rename in the settings folder fails, the one that would put a written file in place,
// then works again: each notice says what the latest write did.
void PresetsPanelTest::aWriteThatFailsIsReportedUntilOneLands()
{
    QFETCH(QString, action);
    QFETCH(QString, failedPresetNotice);
    QFETCH(QString, failedSaveNotice);
    QFETCH(QString, presetNotice);
    QFETCH(QString, saveNotice);
    QFETCH(QStringList, names);

    FailingFolder folder(FailingFolder::Fault::FailingRename, Defaults::folder());
    if (!folder.notMounted().isEmpty())
        QSKIP(qPrintable(folder.notMounted()));
    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(evening, QStringLiteral("Evening")));
    QVERIFY(app.presetStore()->save(morning, QStringLiteral("Morning")));
    app.reloadPresets(std::nullopt);
    const QMap<QString, Preset> saved = PresetStore(Defaults::standard()).all();
    const Preset live = *app.currentPreset();

    const auto act = [&] {
        select(app.presetList, QStringLiteral("Evening"));
        if (action == "save new" || action == "save over") {
            app.presetName->setText(action == "save new" ? "Night" : "Evening");
            click(app, QStringLiteral("Save preset"));
            if (action == "save over")
                press(openSheet(app.window), QStringLiteral("Replace"));
        } else if (action == "rename") {
            click(app, QStringLiteral("Rename"));
            QMessageBox* sheet = openSheet(app.window);
            type(qobject_cast<QLineEdit*>(sheet->focusWidget()), QStringLiteral("Night"));
            press(sheet, QStringLiteral("Rename"));
        } else if (action == "delete") {
            click(app, QStringLiteral("Delete"));
            press(openSheet(app.window), QStringLiteral("Delete"));
        } else {
            click(app, QStringLiteral("Load"));
        }
        settle();
    };

    QVERIFY(folder.fail());
    act();
    QVERIFY(folder.met());
    QCOMPARE(app.presetNotice->text(), failedPresetNotice);
    QCOMPARE(app.saveNotice->text(), failedSaveNotice);
    QCOMPARE(PresetStore(Defaults::standard()).all(), saved);
    QCOMPARE(restoredPreset(), live);

    folder.recover();
    act();
    QCOMPARE(app.presetNotice->text(), presetNotice);
    QCOMPARE(app.saveNotice->text(), saveNotice);
    QCOMPARE(PresetStore(Defaults::standard()).all().keys(), names);
    QCOMPARE(restoredPreset(), action == "load" ? evening : live);
}

void PresetsPanelTest::namesAreListedLikeAFileManagerDoes_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void PresetsPanelTest::namesAreListedLikeAFileManagerDoes()
{
    QFETCH(QLocale, locale);
    const QLocale user;
    QLocale::setDefault(locale);
    const auto restoreLocale = qScopeGuard([&user] { QLocale::setDefault(user); });
    Launch run;
    App& app = run.launch();
    for (const QString& name : QStringList{"Preset 10", "preset 2", "Alpha", "beta", "Preset 1"})
        QVERIFY(app.presetStore()->save(evening, name));
    app.reloadPresets(QStringLiteral("preset 2"));
    QCOMPARE(listed(app.presetList),
             (QStringList{"Alpha", "beta", "Preset 1", "preset 2", "Preset 10"}));
    QCOMPARE(app.presetList->currentText(), QStringLiteral("preset 2"));

    app.reloadPresets(std::nullopt);
    QCOMPARE(app.presetList->currentIndex(), 0);
}

TOLVANE_APP_TEST_MAIN(PresetsPanelTest)
#include "PresetsPanelTest.moc"
