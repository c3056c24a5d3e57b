#include "Preset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace
{

const Preset presetA{{0.12, 0.003}, {97, 98}, 4, {false, true}};

Preset with(std::function<void(Preset&)> change)
{
    Preset preset = presetA;
    change(preset);
    return preset;
}

std::optional<Preset> decode(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in the test itself: %s", json);
    return Preset::fromJson(document.object());
}

} // namespace

class PresetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validity_data();
    void validity();
    void equalityIsExact();
    void jsonRoundTripIsExact_data();
    void jsonRoundTripIsExact();
    void jsonIsCompactWithTheFourMembers();
    void decodes_data();
    void decodes();
    void refusesToDecode_data();
    void refusesToDecode();
};

void PresetTest::validity_data()
{
    QTest::addColumn<Preset>("preset");
    QTest::addColumn<bool>("valid");
    QTest::newRow("A") << presetA << true;
    QTest::newRow("equal keys") << with([](Preset& p) { p.keys = {48, 48}; }) << false;
    QTest::newRow("Escape as a key") << with([](Preset& p) { p.keys = {53, 48}; }) << false;
    QTest::newRow("one key") << with([](Preset& p) { p.keys = {50}; }) << false;
    QTest::newRow("three keys") << with([](Preset& p) { p.keys = {50, 48, 97}; }) << false;
    QTest::newRow("every choice code") << with([](Preset& p) { p.keys = {100, 101}; }) << true;
    QTest::newRow("digit 10") << with([](Preset& p) { p.digit = 10; }) << false;
    QTest::newRow("digit -1") << with([](Preset& p) { p.digit = -1; }) << false;
    QTest::newRow("digit 0") << with([](Preset& p) { p.digit = 0; }) << true;
    QTest::newRow("digit 9") << with([](Preset& p) { p.digit = 9; }) << true;
    QTest::newRow("three intervals") << with([](Preset& p) {
        p.intervals = {0.1, 0.1, 0.1};
    }) << false;
    QTest::newRow("interval 0") << with([](Preset& p) { p.intervals = {0.0, 1.0}; }) << false;
    QTest::newRow("interval above 3600") << with([](Preset& p) {
        p.intervals = {1.0, 3600.0000000000005};
    }) << false;
    QTest::newRow("interval NaN") << with([](Preset& p) {
        p.intervals = {1.0, std::nan("")};
    }) << false;
    QTest::newRow("equal intervals") << with([](Preset& p) { p.intervals = {2.0, 2.0}; }) << true;
    QTest::newRow("one enabled flag") << with([](Preset& p) { p.enabled = {true}; }) << false;
    QTest::newRow("bounds, both disabled")
        << Preset{{3600, 3600}, {97, 98}, 0, {false, false}} << true;
    QTest::newRow("lower bounds") << Preset{{0.001, 0.001}, {50, 48}, 1, {true, true}} << true;
}

void PresetTest::validity()
{
    QFETCH(Preset, preset);
    QFETCH(bool, valid);
    QCOMPARE(preset.valid(), valid);
}

void PresetTest::equalityIsExact()
{
    QCOMPARE(presetA, (Preset{{0.12, 0.003}, {97, 98}, 4, {false, true}}));
    QVERIFY(presetA != with([](Preset& p) { p.intervals[0] = std::nextafter(0.12, 1.0); }));
    QVERIFY(presetA != with([](Preset& p) { p.enabled = {true, false}; }));
    QVERIFY(presetA != with([](Preset& p) { p.keys = {98, 97}; }));
    QVERIFY(presetA != with([](Preset& p) { p.digit = 5; }));
}

void PresetTest::jsonRoundTripIsExact_data()
{
    QTest::addColumn<Preset>("preset");
    QTest::newRow("A") << presetA;
    QTest::newRow("awkward doubles") << with([](Preset& p) {
        p.intervals = {0.1 + 0.2, 1.0 / 3.0};
    });
    QTest::newRow("whole and bounds") << with([](Preset& p) { p.intervals = {3600.0, 0.001}; });
    QTest::newRow("invalid values survive") << Preset{{0.0, 5000.0, 1e-300}, {0, 65535}, 12, {}};
}

void PresetTest::jsonRoundTripIsExact()
{
    QFETCH(Preset, preset);
    // Through the compact text, as the store keeps it.
    const QByteArray text = QJsonDocument(preset.toJson()).toJson(QJsonDocument::Compact);
    const std::optional<Preset> back = Preset::fromJson(QJsonDocument::fromJson(text).object());
    QVERIFY2(back.has_value(), text.constData());
    QCOMPARE(*back, preset);
}

void PresetTest::jsonIsCompactWithTheFourMembers()
{
    const QByteArray text = QJsonDocument(presetA.toJson()).toJson(QJsonDocument::Compact);
    QVERIFY2(!text.contains(' ') && !text.contains('\n'), text.constData());
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    QCOMPARE(object.keys(), (QStringList{"digit", "enabled", "intervals", "keys"}));
    QCOMPARE(object.value("intervals").toArray(), (QJsonArray{0.12, 0.003}));
    QCOMPARE(object.value("keys").toArray(), (QJsonArray{97, 98}));
    QCOMPARE(object.value("digit").toInteger(), 4);
    QCOMPARE(object.value("enabled").toArray(), (QJsonArray{false, true}));
}

void PresetTest::decodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Preset>("preset");
    QTest::addColumn<bool>("valid");
    QTest::newRow("A")
        << QByteArray(
               R"({"intervals":[0.12,0.003],"keys":[97,98],"digit":4,"enabled":[false,true]})")
        << presetA << true;
    QTest::newRow("other order, extra member")
        << QByteArray(
               R"({"x":"y","enabled":[false,true],"digit":4,"keys":[97,98],"intervals":[0.12,0.003]})")
        << presetA << true;
    QTest::newRow("whole numbers written with a point")
        << QByteArray(R"({"intervals":[2,3.0],"keys":[97.0,98],"digit":4.0,"enabled":[true,true]})")
        << Preset{{2.0, 3.0}, {97, 98}, 4, {true, true}} << true;
    QTest::newRow("out of range values")
        << QByteArray(R"({"intervals":[0,5],"keys":[50,48],"digit":1,"enabled":[true,true]})")
        << Preset{{0.0, 5.0}, {50, 48}, 1, {true, true}} << false;
    QTest::newRow("whole digit beyond 64 bits")
        << QByteArray(R"({"intervals":[1,1],"keys":[50,48],"digit":1e300,"enabled":[true,true]})")
        << Preset{{1.0, 1.0}, {50, 48}, std::numeric_limits<qint64>::max(), {true, true}} << false;
    QTest::newRow("empty arrays, big digit")
        << QByteArray(R"({"intervals":[],"keys":[],"digit":-9223372036854775808,"enabled":[]})")
        << Preset{{}, {}, std::numeric_limits<qint64>::min(), {}} << false;
}

void PresetTest::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(Preset, preset);
    QFETCH(bool, valid);
    const std::optional<Preset> decoded = decode(json.constData());
    QVERIFY(decoded.has_value());
    QCOMPARE(*decoded, preset);
    QCOMPARE(decoded->valid(), valid);
}

void PresetTest::refusesToDecode_data()
{
    QTest::addColumn<QByteArray>("json");
    const auto row = [](const char* name, const char* json) {
        QTest::newRow(name) << QByteArray(json);
    };
    row("no enabled", R"({"intervals":[0.12,0.003],"keys":[97,98],"digit":4})");
    row("no intervals", R"({"keys":[97,98],"digit":4,"enabled":[false,true]})");
    row("no keys", R"({"intervals":[1,1],"digit":4,"enabled":[false,true]})");
    row("no digit", R"({"intervals":[1,1],"keys":[97,98],"enabled":[false,true]})");
    row("null digit", R"({"intervals":[1,1],"keys":[97,98],"digit":null,"enabled":[true,true]})");
    row("key above 65535",
        R"({"intervals":[1,1],"keys":[50,70000],"digit":4,"enabled":[true,true]})");
    row("key beyond 64 bits",
        R"({"intervals":[1,1],"keys":[1e20,48],"digit":4,"enabled":[true,true]})");
    row("negative key", R"({"intervals":[1,1],"keys":[-1,48],"digit":4,"enabled":[true,true]})");
    row("fractional key",
        R"({"intervals":[1,1],"keys":[50.5,48],"digit":4,"enabled":[true,true]})");
    row("text key", R"({"intervals":[1,1],"keys":["50",48],"digit":4,"enabled":[true,true]})");
    row("text digit", R"({"intervals":[1,1],"keys":[50,48],"digit":"1","enabled":[true,true]})");
    row("fractional digit",
        R"({"intervals":[1,1],"keys":[50,48],"digit":1.5,"enabled":[true,true]})");
    row("boolean digit",
        R"({"intervals":[1,1],"keys":[50,48],"digit":true,"enabled":[true,true]})");
    row("number as flag", R"({"intervals":[1,1],"keys":[50,48],"digit":1,"enabled":[1,true]})");
    row("text interval",
        R"({"intervals":["0.5",1],"keys":[50,48],"digit":1,"enabled":[true,true]})");
    row("null interval",
        R"({"intervals":[null,1],"keys":[50,48],"digit":1,"enabled":[true,true]})");
    row("intervals not an array",
        R"({"intervals":0.5,"keys":[50,48],"digit":1,"enabled":[true,true]})");
    row("keys an object", R"({"intervals":[1,1],"keys":{"a":50},"digit":1,"enabled":[true,true]})");
    row("enabled not an array", R"({"intervals":[1,1],"keys":[50,48],"digit":1,"enabled":true})");
}

void PresetTest::refusesToDecode()
{
    QFETCH(QByteArray, json);
    QCOMPARE(decode(json.constData()), std::nullopt);
}

QTEST_GUILESS_MAIN(PresetTest)
#include "tst_preset.moc"
