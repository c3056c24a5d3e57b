#include "AppFixture.h"
#include "FaultInjection.h"
#include "Interval.h"
#include "KeyTables.h"
#include "PresetStore.h"
#include "Settings.h"
#include "Theme.h"
#include "UnsyncableFolder.h"

using namespace fixture;

Q_DECLARE_METATYPE(Preset)

namespace
{

const QString savedNotice =
    QStringLiteral("Saved automatically · macros stopped · presets unchanged");
const QString intervalNotice = QStringLiteral("Not saved: intervals must be 0.001–3600 seconds.");
const QString shortcutNotice =
    QStringLiteral("Not saved: choose a different shortcut for each macro.");
const QString failedNotice = QStringLiteral(
    "Not saved: could not write the settings file. Your changes apply until Tolvane quits.");
const QColor orange(255, 149, 0);

const std::array<bool, 2> bothOff{false, false};

} // namespace

class AutoSaveTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void aTypedIntervalStopsTheMacrosAndIsSavedAtOnce();
    void everyControlSavesThroughItsOwnHandler_data();
    void everyControlSavesThroughItsOwnHandler();
    void anInvalidEditIsRefusedAndKeepsTheSavedState_data();
    void anInvalidEditIsRefusedAndKeepsTheSavedState();
    void theCollisionGoneThePendingEditIsSaved();
    void aFailedWriteIsNeverReportedAsSaved();
    void aWriteThatCannotLandLosesNoSettingAndNoPreset_data();
    void aWriteThatCannotLandLosesNoSettingAndNoPreset();
    void aFolderThatCannotSyncSaysWhatTheNextLaunchReads();
    void thePresetNameFieldSavesNothing();

    void restoreRepairsWhatIsStored_data();
    void restoreRepairsWhatIsStored();
};

void AutoSaveTest::aTypedIntervalStopsTheMacrosAndIsSavedAtOnce()
{
    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(*app.currentPreset(), QStringLiteral("Protected")));
    const std::optional<QByteArray> presets = Defaults::standard().data(PresetStore::key);
    QVERIFY(presets);
    run.startBoth();

    type(app.fields[0], QStringLiteral("0.125"));

    QCOMPARE(run.engine.running, bothOff);
    QCOMPARE(run.engine.intervals[0], 0.125);
    QCOMPARE(Defaults::standard().number(QStringLiteral("interval0")), 0.125);
    QVERIFY(app.settingsValid);
    QCOMPARE(app.saveNotice->text(), savedNotice);
    QCOMPARE(textColour(app.fields[0]), hackerGreen);
    QCOMPARE(textColour(app.fields[1]), hackerGreen);
    QCOMPARE(Defaults::standard().data(PresetStore::key), presets);
    QVERIFY(app.buttons[0]->isEnabled());
}

void AutoSaveTest::everyControlSavesThroughItsOwnHandler_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("stored");

    QTest::newRow("interval of macro 1") << "field1"
                                         << "interval1" << QJsonValue(2.0);
    QTest::newRow("shortcut of macro 0") << "shortcut0"
                                         << "key0" << QJsonValue(97);
    QTest::newRow("digit") << "output"
                           << "digit" << QJsonValue(7);
    QTest::newRow("enable checkbox") << "check1"
                                     << "enabled1" << QJsonValue(false);
}

void AutoSaveTest::everyControlSavesThroughItsOwnHandler()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);

    Launch run;
    App& app = run.launch();
    run.startBoth();
    if (control == "field1")
        type(app.fields[1], QStringLiteral("2"));
    else if (control == "shortcut0")
        choose(app.shortcuts[0], 2);
    else if (control == "output")
        choose(app.output, 7);
    else
        app.checks[1]->click();

    QCOMPARE(run.engine.running, bothOff);
    QCOMPARE(app.saveNotice->text(), savedNotice);
    QCOMPARE(Defaults::standard().stored(key), stored);
    // One write holds all seven keys.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(Defaults::standard().contains(SettingsKeys::interval(i)));
        QVERIFY(Defaults::standard().contains(SettingsKeys::key(i)));
        QVERIFY(Defaults::standard().contains(SettingsKeys::enabled(i)));
    }
    QVERIFY(Defaults::standard().contains(SettingsKeys::digit));
    QCOMPARE(enginePreset(run.engine), *app.currentPreset());
}

void AutoSaveTest::anInvalidEditIsRefusedAndKeepsTheSavedState_data()
{
    QTest::addColumn<QString>("interval0");
    QTest::addColumn<QString>("interval1");
    QTest::addColumn<int>("shortcut1");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QColor>("colour0");
    QTest::addColumn<QColor>("colour1");

    const QColor green = hackerGreen;
    QTest::newRow("cleared field") << ""
                                   << "0.001" << 1 << intervalNotice << orange << green;
    QTest::newRow("below the range") << "0.125"
                                     << "0.0009" << 1 << intervalNotice << green << orange;
    QTest::newRow("not a number") << "abc"
                                  << "-5" << 1 << intervalNotice << orange << orange;
    QTest::newRow("same shortcut") << "0.125"
                                   << "0.001" << 0 << shortcutNotice << green << green;
    QTest::newRow("same shortcut wins over a bad interval")
        << ""
        << "0.001" << 0 << shortcutNotice << orange << green;
}

void AutoSaveTest::anInvalidEditIsRefusedAndKeepsTheSavedState()
{
    QFETCH(QString, interval0);
    QFETCH(QString, interval1);
    QFETCH(int, shortcut1);
    QFETCH(QString, notice);
    QFETCH(QColor, colour0);
    QFETCH(QColor, colour1);

    Launch run;
    App& app = run.launch();
    type(app.fields[0], QStringLiteral("0.125"));
    QCOMPARE(app.saveNotice->text(), savedNotice);
    const QByteArray saved = readSettingsFile();
    run.startBoth();

    choose(app.shortcuts[1], shortcut1);
    type(app.fields[1], interval1);
    type(app.fields[0], interval0);

    QCOMPARE(run.engine.running, bothOff);
    QVERIFY(!app.settingsValid);
    QCOMPARE(app.saveNotice->text(), notice);
    QCOMPARE(textColour(app.fields[0]), colour0);
    QCOMPARE(textColour(app.fields[1]), colour1);
    QCOMPARE(readSettingsFile(), saved);
    QCOMPARE(run.engine.intervals[0], 0.125);
    QCOMPARE(run.engine.keys[1], quint16(48));
    QVERIFY(!app.buttons[0]->isEnabled());
    QVERIFY(!app.buttons[1]->isEnabled());
    run.engine.toggle(0);
    QVERIFY(!run.engine.running[0]);
}

void AutoSaveTest::theCollisionGoneThePendingEditIsSaved()
{
    Launch run;
    App& app = run.launch();
    choose(app.shortcuts[1], 0);
    type(app.fields[0], QStringLiteral("0.25"));
    QCOMPARE(app.saveNotice->text(), shortcutNotice);
    QCOMPARE(run.engine.intervals[0], 0.05);

    choose(app.shortcuts[1], 5);
    QVERIFY(app.settingsValid);
    QCOMPARE(app.saveNotice->text(), savedNotice);
    QCOMPARE(run.engine.intervals[0], 0.25);
    QCOMPARE(run.engine.keys, (std::array<quint16, 2>{50, 101}));
    QCOMPARE(Defaults::standard().number(QStringLiteral("interval0")), 0.25);
    QCOMPARE(Defaults::standard().integer(QStringLiteral("key1")), 101);
    QVERIFY(app.buttons[0]->isEnabled());
}

void AutoSaveTest::aFailedWriteIsNeverReportedAsSaved()
{
    Launch run;
    App& app = run.launch();
    type(app.fields[0], QStringLiteral("0.5"));
    QCOMPARE(app.saveNotice->text(), savedNotice);

    // The settings folder turns into a file: no write can land (root ignores permissions).
    const QString folder = Defaults::folder();
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    run.startBoth();

    type(app.fields[0], QStringLiteral("0.75"));
    QCOMPARE(app.saveNotice->text(), failedNotice);
    QCOMPARE(run.engine.running, bothOff);
    // The edit is in force for this run.
    QVERIFY(app.settingsValid);
    QCOMPARE(run.engine.intervals[0], 0.75);
    QCOMPARE(textColour(app.fields[0]), hackerGreen);
    QVERIFY(app.buttons[0]->isEnabled());

    // Once the folder can be written again, the next edit saves everything it shows.
    QVERIFY(QFile::remove(folder));
    choose(app.output, 4);
    QCOMPARE(app.saveNotice->text(), savedNotice);
    QCOMPARE(Defaults::standard().number(QStringLiteral("interval0")), 0.75);
    QCOMPARE(Defaults::standard().integer(QStringLiteral("digit")), 4);
}

void AutoSaveTest::aWriteThatCannotLandLosesNoSettingAndNoPreset_data()
{
    QTest::addColumn<FailingFolder::Fault>("fault");
    QTest::newRow("full disk") << FailingFolder::Fault::FullDisk;
    QTest::newRow("rename fails") << FailingFolder::Fault::FailingRename;
}

void AutoSaveTest::aWriteThatCannotLandLosesNoSettingAndNoPreset()
{
    QFETCH(FailingFolder::Fault, fault);
    FailingFolder folder(fault, Defaults::folder());
    if (!folder.notMounted().isEmpty())
        QSKIP(qPrintable(folder.notMounted()));
    Launch run;
    App& app = run.launch();
    QVERIFY(app.presetStore()->save(*app.currentPreset(), QStringLiteral("Protected")));
    type(app.fields[0], QStringLiteral("0.5"));
    QCOMPARE(app.saveNotice->text(), savedNotice);
    const QByteArray before = readSettingsFile();

    QVERIFY(folder.fail());
    type(app.fields[0], QStringLiteral("0.75"));
    QVERIFY(folder.met());
    QCOMPARE(app.saveNotice->text(), failedNotice);
    QCOMPARE(readSettingsFile(), before);
    app.presetName->setText(QStringLiteral("Another"));
    buttonTitled(app.window, QStringLiteral("Save preset"))->click();
    QCOMPARE(app.presetNotice->text(), QStringLiteral("Could not save preset."));
    QCOMPARE(readSettingsFile(), before);

    // With the fault gone the next edit saves what the window shows, the preset is still there,
    // and each notice says the write that worked.
    folder.recover();
    choose(app.output, 4);
    QCOMPARE(app.saveNotice->text(), savedNotice);
    QCOMPARE(Defaults::standard().number(QStringLiteral("interval0")), 0.75);
    QCOMPARE(PresetStore(Defaults::standard()).all().keys(), QStringList{"Protected"});
    buttonTitled(app.window, QStringLiteral("Save preset"))->click();
    QCOMPARE(app.presetNotice->text(), QStringLiteral("Saved “Another”."));
    QCOMPARE(PresetStore(Defaults::standard()).all().keys(), (QStringList{"Another", "Protected"}));
}

// The folder's fsync fails after every rename: the new file is in place all the same, so the
// window says saved and lists the preset, as the next launch finds them.
void AutoSaveTest::aFolderThatCannotSyncSaysWhatTheNextLaunchReads()
{
    {
        UnsyncableFolder folder(Defaults::folder());
        if (!folder.mounted())
            QSKIP("mounting a FUSE filesystem is not permitted here");
        Launch run;
        App& app = run.launch();
        choose(app.output, 4);
        QCOMPARE(app.saveNotice->text(), savedNotice);
        type(app.presetName, QStringLiteral("Evening"));
        buttonTitled(app.window, QStringLiteral("Save preset"))->click();
        QCOMPARE(app.presetNotice->text(), QStringLiteral("Saved “Evening”."));
        QCOMPARE(app.presetList->count(), 1);
        QCOMPARE(app.presetList->currentText(), QStringLiteral("Evening"));
        QVERIFY(app.presetList->isEnabled());
        QVERIFY(folder.refusedSyncs() >= 2);
    }

    // The next launch, on the folder as the disk holds it.
    Launch next;
    App& app = next.launch();
    QCOMPARE(app.output->currentIndex(), 4);
    QCOMPARE(next.engine.digit, 4);
    QCOMPARE(app.presetList->count(), 1);
    QCOMPARE(app.presetList->itemText(0), QStringLiteral("Evening"));
    QCOMPARE(app.presetStore()->all().value(QStringLiteral("Evening")).digit, 4);
}

void AutoSaveTest::thePresetNameFieldSavesNothing()
{
    Launch run;
    App& app = run.launch();
    run.startBoth();
    type(app.presetName, QStringLiteral("Evening"));
    QVERIFY(run.engine.running[0] && run.engine.running[1]);
    QCOMPARE(app.saveNotice->text(), QStringLiteral("Settings save automatically."));
    QVERIFY(!QFile::exists(settingsFile()));
}

void AutoSaveTest::restoreRepairsWhatIsStored_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Preset>("restored");

    auto preset = [](double i0, double i1, quint16 k0, quint16 k1, qint64 digit, bool e0, bool e1) {
        return Preset{{i0, i1}, {k0, k1}, digit, {e0, e1}};
    };
    const Preset initial = preset(0.05, 0.001, 50, 48, 1, true, true);

    QTest::newRow("nothing stored") << QByteArray() << initial;
    QTest::newRow("not JSON at all") << QByteArray("{interval0: 2") << initial;
    QTest::newRow("everything stored")
        << QByteArray(R"({"interval0": 0.125, "interval1": 2, "key0": 97, "key1": 101,)"
                      R"( "enabled0": false, "enabled1": true, "digit": 7})")
        << preset(0.125, 2.0, 97, 101, 7, false, true);
    QTest::newRow("range ends") << QByteArray(R"({"interval0": 3600, "interval1": 0.001})")
                                << preset(3600.0, 0.001, 50, 48, 1, true, true);
    QTest::newRow("digit above 9")
        << QByteArray(R"({"digit": 12})") << preset(0.05, 0.001, 50, 48, 9, true, true);
    QTest::newRow("digit below 0")
        << QByteArray(R"({"digit": -3})") << preset(0.05, 0.001, 50, 48, 0, true, true);
    QTest::newRow("digit as text") << QByteArray(R"({"digit": "7"})") << initial;
    QTest::newRow("digit not whole") << QByteArray(R"({"digit": 7.5})") << initial;
    QTest::newRow("Escape is no shortcut") << QByteArray(R"({"key0": 53})") << initial;
    QTest::newRow("shortcut as text") << QByteArray(R"({"key1": "97"})") << initial;
    QTest::newRow("shared shortcut") << QByteArray(R"({"key0": 97, "key1": 97})") << initial;
    QTest::newRow("interval zero") << QByteArray(R"({"interval1": 0})") << initial;
    QTest::newRow("interval too long") << QByteArray(R"({"interval1": 5000})") << initial;
    QTest::newRow("interval as text") << QByteArray(R"({"interval0": "0.5"})") << initial;
    QTest::newRow("enabled as number") << QByteArray(R"({"enabled0": 0, "enabled1": false})")
                                       << preset(0.05, 0.001, 50, 48, 1, true, false);
    QTest::newRow("a list where a value belongs")
        << QByteArray(R"({"interval0": [1], "key0": {"a": 1}, "enabled1": null})") << initial;
}

void AutoSaveTest::restoreRepairsWhatIsStored()
{
    QFETCH(QByteArray, file);
    QFETCH(Preset, restored);

    if (!file.isNull())
        writeSettingsFile(file);
    Launch run;
    run.bridge.isTrusted = false;
    App& app = run.launch();

    QCOMPARE(enginePreset(run.engine), restored);
    QCOMPARE(run.engine.running, bothOff);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(app.fields[i]->text(), intervalText(restored.intervals[i]));
        QCOMPARE(app.shortcuts[i]->currentIndex(), choiceIndex(restored.keys[i]));
        QCOMPARE(app.checks[i]->isChecked(), restored.enabled[i]);
    }
    QCOMPARE(app.output->currentIndex(), restored.digit);
    QCOMPARE(app.currentPreset(), std::optional<Preset>(restored));
    // Nothing is written back, and the notice is the initial one.
    QVERIFY(app.settingsValid);
    QCOMPARE(app.saveNotice->text(), QStringLiteral("Settings save automatically."));
    if (!file.isNull())
        QCOMPARE(readSettingsFile(), file);
}

TOLVANE_APP_TEST_MAIN(AutoSaveTest)
#include "AutoSaveTest.moc"
