#include "Interval.h"

#include <QTest>
#include <cmath>

class IntervalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptedTexts_data();
    void acceptedTexts();
    void refusedTexts_data();
    void refusedTexts();
    void decimalIsTheNearestDouble();
    void shownAsShortestFixedText_data();
    void shownAsShortestFixedText();
    void shownTextReadsBackExactly();
    void allowedFollowsTheRule();
};

void IntervalTest::acceptedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds");
    QTest::newRow("lower bound") << "0.001" << 0.001;
    QTest::newRow("upper bound") << "3600" << 3600.0;
    QTest::newRow("upper bound with point") << "3600.0" << 3600.0;
    QTest::newRow("exponent") << "1e-3" << 0.001;
    QTest::newRow("upper-case exponent") << "3.6E3" << 3600.0;
    QTest::newRow("exponent with plus") << "5e+0" << 5.0;
    QTest::newRow("plus sign") << "+2" << 2.0;
    QTest::newRow("hexadecimal") << "0x1p-3" << 0.125;
    QTest::newRow("upper-case hexadecimal") << "0X1.8P1" << 3.0;
    QTest::newRow("hexadecimal fraction") << "0x.8" << 0.5;
    QTest::newRow("hexadecimal without exponent") << "0xA" << 10.0;
    QTest::newRow("e is a hexadecimal digit") << "0x1e" << 30.0;
    QTest::newRow("hexadecimal with e and exponent") << "0x1e3p1" << 966.0;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("leading zeros") << "0003" << 3.0;
    QTest::newRow("long mantissa") << "0.00100000000000000000000000000001" << 0.001;
}

void IntervalTest::acceptedTexts()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const std::optional<double> result = validInterval(text);
    QVERIFY(result.has_value());
    QCOMPARE(*result, seconds);
}

void IntervalTest::refusedTexts_data()
{
    QTest::addColumn<QString>("text");
    const char* texts[] = {
        "0",         "-1",      "0.0009",  "3600.0001", "1e4",     "-0.5",      "1,5",       "1s",
        "nan",       "NaN",     "-nan",    "inf",       "INF",     "-infinity", "+Infinity", " 1",
        "1 ",        "\t1",     "",        "+",         "-",       ".",         "0x",        "0x.",
        "0xg",       "0x1p",    "0x1.8.1", "0x1p1.5",   "0x1p0x1", "e3",        "1e",        "1e+",
        "1e3.5",     "1.2.3",   "--1",     "+-1",       "1p3",     "1e99999",   "1e-99999",  "١",
        "1\xc2\xa0", "infinit", "nanx"};
    for (const char* text : texts)
        QTest::newRow(text) << QString::fromUtf8(text);
}

void IntervalTest::refusedTexts()
{
    QFETCH(QString, text);
    QCOMPARE(validInterval(text), std::nullopt);
}

void IntervalTest::decimalIsTheNearestDouble()
{
    // Exactly the double a compiler makes of the literal: no accumulated rounding.
    QCOMPARE(validInterval(QStringLiteral("0.05")), std::optional<double>(0.05));
    QCOMPARE(validInterval(QStringLiteral("0.12")), std::optional<double>(0.12));
    QCOMPARE(validInterval(QStringLiteral("0.003")), std::optional<double>(0.003));
    QCOMPARE(validInterval(QStringLiteral("3599.9999999999995")),
             std::optional<double>(3599.9999999999995));
    // 1 + 2^-53 lies halfway between 1 and the next double; the tie goes to the even one, 1.
    QCOMPARE(
        validInterval(QStringLiteral("1.00000000000000011102230246251565404236316680908203125")),
        std::optional<double>(1.0));
}

void IntervalTest::shownAsShortestFixedText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.05") << 0.05 << "0.05";
    QTest::newRow("whole") << 2.0 << "2.0";
    QTest::newRow("upper bound") << 3600.0 << "3600.0";
    QTest::newRow("lower bound") << 0.001 << "0.001";
    QTest::newRow("0.125") << 0.125 << "0.125";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("tiny") << 1e-7 << "0.0000001";
    QTest::newRow("zero") << 0.0 << "0.0";
}

void IntervalTest::shownAsShortestFixedText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(intervalText(seconds), text);
}

void IntervalTest::shownTextReadsBackExactly()
{
    for (const double seconds : {0.001, 0.0010000000000000002, 0.05, 0.12, 0.003, 1.0 / 3.0, 2.0,
                                 3599.9999999999995, 3600.0})
        QCOMPARE(validInterval(intervalText(seconds)), std::optional<double>(seconds));
}

void IntervalTest::allowedFollowsTheRule()
{
    QVERIFY(intervalAllowed(0.001));
    QVERIFY(intervalAllowed(3600.0));
    QVERIFY(!intervalAllowed(0.0009999999999999998));
    QVERIFY(!intervalAllowed(3600.0000000000005));
    QVERIFY(!intervalAllowed(0.0));
    QVERIFY(!intervalAllowed(-1.0));
    QVERIFY(!intervalAllowed(std::nan("")));
    QVERIFY(!intervalAllowed(INFINITY));
    QVERIFY(!intervalAllowed(1e300));
}

QTEST_GUILESS_MAIN(IntervalTest)
#include "tst_interval.moc"
