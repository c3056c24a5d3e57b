#include "Engine.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace
{

const Preset initial{{0.05, 0.001}, {50, 48}, 1, {true, true}};

Preset with(std::function<void(Preset&)> change)
{
    Preset preset = initial;
    change(preset);
    return preset;
}

} // namespace

class RestoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void restoresAndRepairs_data();
    void restoresAndRepairs();
    void restoreWritesNothingBack();
    void writtenSettingsRestoreExactly();
    void writeIsOneWriteOfTheSevenKeys();
    void applyGivesTheEngineEveryValue();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QString settingsPath() const { return m_home->path() + "/tolvane/settings.json"; }
    void writeSettingsFile(const QByteArray& json) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
};

void RestoreTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path()));
}

void RestoreTest::restoresAndRepairs_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<Preset>("expected");
    QTest::newRow("fresh domain") << QByteArray() << initial;
    QTest::newRow("everything stored")
        << QByteArray(R"({"interval0":0.125,"interval1":3600,"key0":97,"key1":101,)"
                      R"("enabled0":false,"enabled1":false,"digit":0})")
        << Preset{{0.125, 3600.0}, {97, 101}, 0, {false, false}};
    QTest::newRow("digit 12") << QByteArray(R"({"digit":12})")
                              << with([](Preset& p) { p.digit = 9; });
    QTest::newRow("digit -3") << QByteArray(R"({"digit":-3})")
                              << with([](Preset& p) { p.digit = 0; });
    QTest::newRow("digit as text") << QByteArray(R"({"digit":"7"})") << initial;
    QTest::newRow("digit 7.0") << QByteArray(R"({"digit":7.0})")
                               << with([](Preset& p) { p.digit = 7; });
    QTest::newRow("digit 7.5") << QByteArray(R"({"digit":7.5})") << initial;
    QTest::newRow("huge digit") << QByteArray(R"({"digit":9223372036854775807})")
                                << with([](Preset& p) { p.digit = 9; });
    QTest::newRow("huge negative digit")
        << QByteArray(R"({"digit":-9223372036854775808})") << with([](Preset& p) { p.digit = 0; });
    QTest::newRow("digit 4294967299")
        << QByteArray(R"({"digit":4294967299})") << with([](Preset& p) { p.digit = 9; });
    QTest::newRow("digit 1e20") << QByteArray(R"({"digit":1e20})")
                                << with([](Preset& p) { p.digit = 9; });
    QTest::newRow("digit -1e20") << QByteArray(R"({"digit":-1e20})")
                                 << with([](Preset& p) { p.digit = 0; });
    QTest::newRow("digit 1e300") << QByteArray(R"({"digit":1e300})")
                                 << with([](Preset& p) { p.digit = 9; });
    QTest::newRow("key0 -1e20") << QByteArray(R"({"key0":-1e20})") << initial;
    QTest::newRow("key1 1e20") << QByteArray(R"({"key1":1e20})") << initial;
    QTest::newRow("key0 Escape") << QByteArray(R"({"key0":53})") << initial;
    QTest::newRow("key0 is key1's default")
        << QByteArray(R"({"key0":48})") << initial; // equal keys fall back to both defaults
    QTest::newRow("both keys 97") << QByteArray(R"({"key0":97,"key1":97})") << initial;
    QTest::newRow("key1 alone") << QByteArray(R"({"key1":98})") << with([](Preset& p) {
        p.keys = {50, 98};
    });
    QTest::newRow("key wraps to a choice")
        << QByteArray(R"({"key0":65633})") << initial; // 65536 + 97
    QTest::newRow("key as text") << QByteArray(R"({"key0":"97"})") << initial;
    QTest::newRow("key as boolean") << QByteArray(R"({"key1":true})") << initial;
    QTest::newRow("key 97.0") << QByteArray(R"({"key0":97.0})") << with([](Preset& p) {
        p.keys = {97, 48};
    });
    QTest::newRow("interval1 0") << QByteArray(R"({"interval1":0})") << initial;
    QTest::newRow("interval1 5000") << QByteArray(R"({"interval1":5000})") << initial;
    QTest::newRow("interval0 as text") << QByteArray(R"({"interval0":"0.5"})") << initial;
    QTest::newRow("interval0 as data")
        << QByteArray(R"({"interval0":{"$data":"MC41"}})") << initial;
    QTest::newRow("interval0 integer")
        << QByteArray(R"({"interval0":2})") << with([](Preset& p) { p.intervals[0] = 2.0; });
    QTest::newRow("interval0 just below the bound")
        << QByteArray(R"({"interval0":0.0009999999999999998})") << initial;
    QTest::newRow("interval0 awkward double")
        << QByteArray(R"({"interval0":0.30000000000000004})")
        << with([](Preset& p) { p.intervals[0] = 0.1 + 0.2; });
    QTest::newRow("enabled0 false")
        << QByteArray(R"({"enabled0":false})") << with([](Preset& p) { p.enabled[0] = false; });
    QTest::newRow("enabled1 as number") << QByteArray(R"({"enabled1":0})") << initial;
    QTest::newRow("enabled0 as text") << QByteArray(R"({"enabled0":"false"})") << initial;
    QTest::newRow("damaged file") << QByteArray(R"({"digit":4)") << initial;

    // A number no double can hold is a wrong value of its own key: every other key is kept.
    const QByteArray zeros(400, '0');
    QTest::newRow("interval0 1e400")
        << QByteArray(R"({"interval0":1e400,"digit":4})") << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("interval0 -1e400")
        << QByteArray(R"({"interval0":-1e400,"digit":4})") << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("interval1 1e-400")
        << QByteArray(R"({"interval1":1e-400,"key0":97})") << with([](Preset& p) {
               p.keys = {97, 48};
           });
    QTest::newRow("interval1 -1E-400")
        << QByteArray(R"({"interval1":-1E-400,"key0":97})") << with([](Preset& p) {
               p.keys = {97, 48};
           });
    QTest::newRow("interval0 of 401 digits")
        << QByteArray(R"({"interval0":1)" + zeros + R"(,"enabled1":false})")
        << with([](Preset& p) { p.enabled[1] = false; });
    QTest::newRow("interval0 of 400 zeros and a 1")
        << QByteArray(R"({"interval0":0.)" + zeros + R"(1,"enabled1":false})")
        << with([](Preset& p) { p.enabled[1] = false; });
    QTest::newRow("interval1 0e400, a zero")
        << QByteArray(R"({"interval1":0e400,"digit":4})") << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("interval0 just above the largest double")
        << QByteArray(R"({"interval0":1.7976931348623159e308,"digit":4})")
        << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("digit 1e400, clamped")
        << QByteArray(R"({"digit":1e400,"key1":101})") << with([](Preset& p) {
               p.digit = 9;
               p.keys = {50, 101};
           });
    QTest::newRow("digit -1e400, clamped")
        << QByteArray(R"({"digit":-1e400,"interval0":2})") << with([](Preset& p) {
               p.digit = 0;
               p.intervals[0] = 2.0;
           });
    QTest::newRow("digit 1e-400, not whole") << QByteArray(R"({"digit":1e-400,"interval0":2})")
                                             << with([](Preset& p) { p.intervals[0] = 2.0; });
    QTest::newRow("digit -1e-400, not whole") << QByteArray(R"({"digit":-1e-400,"interval0":2})")
                                              << with([](Preset& p) { p.intervals[0] = 2.0; });
    QTest::newRow("key0 1e400") << QByteArray(R"({"key0":1e400,"key1":101,"digit":4})")
                                << with([](Preset& p) {
                                       p.keys = {50, 101};
                                       p.digit = 4;
                                   });
    QTest::newRow("key1 -1e-400") << QByteArray(R"({"key0":97,"key1":-1e-400})")
                                  << with([](Preset& p) {
                                         p.keys = {97, 48};
                                     });
    QTest::newRow("enabled0 1e400") << QByteArray(R"({"enabled0":1e400,"enabled1":false})")
                                    << with([](Preset& p) { p.enabled[1] = false; });
    QTest::newRow("1e400 under another key, deep")
        << QByteArray(R"({"other":[1e400,{"x":-1e-400}],"digit":4})")
        << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("1e400 inside a text") << QByteArray(R"({"note":"1e400 \" 1e400","digit":4})")
                                         << with([](Preset& p) { p.digit = 4; });
    QTest::newRow("1e400 in a damaged file")
        << QByteArray(R"({"interval0":1e400,"digit":4,)") << initial;
    QTest::newRow("1e400 with a leading zero, not JSON")
        << QByteArray(R"({"interval0":01e400,"digit":4})") << initial;
}

void RestoreTest::restoresAndRepairs()
{
    QFETCH(QByteArray, file);
    QFETCH(Preset, expected);
    if (!file.isEmpty())
        writeSettingsFile(file);
    Engine engine;
    engine.intervals = {9.0, 9.0}; // restore must set every field
    engine.keys = {100, 101};
    engine.enabled = {false, false};
    engine.digit = 5;
    restoreSettings(Defaults::standard(), engine);
    QCOMPARE(enginePreset(engine), expected);
    QVERIFY(enginePreset(engine).valid());
    QCOMPARE(engine.running, (std::array<bool, 2>{false, false}));
    // Reading writes nothing, moves nothing aside.
    const QDir folder(QFileInfo(settingsPath()).path());
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden),
             file.isEmpty() ? QStringList() : QStringList{"settings.json"});
    if (!file.isEmpty()) {
        QFile stored(settingsPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), file);
    }
}

void RestoreTest::restoreWritesNothingBack()
{
    const QByteArray file(R"({"digit":12,"key0":53,"interval1":"x"})");
    writeSettingsFile(file);
    Engine engine;
    restoreSettings(Defaults::standard(), engine);
    QFile stored(settingsPath());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), file);
}

void RestoreTest::writtenSettingsRestoreExactly()
{
    Defaults defaults = Defaults::standard();
    const Preset preset{{0.12, 0.003}, {98, 100}, 7, {false, true}};
    QVERIFY(writeSettings(defaults, preset));
    Engine engine;
    restoreSettings(Defaults::standard(), engine);
    QCOMPARE(enginePreset(engine), preset);
    QVERIFY(!writeSettings(defaults, with([](Preset& p) { p.keys = {50, 50}; })));
}

void RestoreTest::writeIsOneWriteOfTheSevenKeys()
{
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setData("namedPresets", "{}"));
    QVERIFY(writeSettings(defaults, initial));
    QFile stored(settingsPath());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(stored.readAll()).object();
    QCOMPARE(object.keys(), (QStringList{"digit", "enabled0", "enabled1", "interval0", "interval1",
                                         "key0", "key1", "namedPresets"}));
    QCOMPARE(defaults.number("interval0"), 0.05);
    QCOMPARE(defaults.integer("key1"), 48);
    QCOMPARE(defaults.boolean("enabled0"), true);
    QCOMPARE(defaults.integer("digit"), 1);
    QCOMPARE(defaults.data("namedPresets"), QByteArray("{}")); // the presets stay untouched
}

void RestoreTest::applyGivesTheEngineEveryValue()
{
    Engine engine;
    const Preset preset{{3600.0, 0.125}, {101, 97}, 0, {false, true}};
    applyPreset(preset, engine);
    QCOMPARE(enginePreset(engine), preset);
    applyPreset(Preset{{1.0}, {50}, 3, {true}}, engine); // an invalid preset changes nothing
    QCOMPARE(enginePreset(engine), preset);
}

QTEST_GUILESS_MAIN(RestoreTest)
#include "tst_restore.moc"
