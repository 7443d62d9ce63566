// °F as es1wr-cli writes and takes them: temperatures and resolutions out, thresholds in, as tables.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/fahrenheit.h"
#include "monitor/sensortexts.h"

#include <QtTest>

using namespace es1wr;

// Tests the °F conversions against worked values, in both directions. Going out, a °C number is
// converted once as a temperature and once as a difference, and both pass through
// SensorTexts::number, so the rows hold the printed text. Coming in, a threshold is given in
// thousandths of a °F and must end as a whole °C from -128 to 127, with the value before rounding
// kept when rounding changed it.
class TestFahrenheit : public QObject {
    Q_OBJECT
private slots:
    void fromCelsius_data();
    void fromCelsius();
    void threshold_data();
    void threshold();
};

void TestFahrenheit::fromCelsius_data() {
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("temperature"); // as every output writes it
    QTest::addColumn<QString>("difference");  // the same number of °C as a resolution
    QTest::newRow("freezing") << 0.0 << "32.0"
                              << "0.0";
    QTest::newRow("boiling") << 100.0 << "212.0"
                             << "180.0";
    // -40 × 1.8 is -72, and adding 32 gives -40 again. The difference leaves out the 32, which is
    // why the two columns part here.
    QTest::newRow("where the scales meet") << -40.0 << "-40.0"
                                           << "-72.0";
    QTest::newRow("the sensor's lowest") << -55.0 << "-67.0"
                                         << "-99.0";
    QTest::newRow("the sensor's highest") << 125.0 << "257.0"
                                          << "225.0";
    QTest::newRow("a sixteenth") << 0.0625 << "32.1125"
                                 << "0.1125";
    QTest::newRow("a sixteenth below zero") << -0.0625 << "31.8875"
                                            << "-0.1125";
    // 28.375 × 1.8 = 51.075, and with 32 added 83.075: the trailing zero of the fourth decimal is
    // not printed.
    QTest::newRow("sixteenths, exact in four decimals") << 28.375 << "83.075"
                                                        << "51.075";
    QTest::newRow("just above 0 °F") << -17.75 << "0.05"
                                     << "-31.95";
    // -17.8125 × 1.8 + 32 = -0.0625: the sign must survive although the whole part is 0.
    QTest::newRow("just below 0 °F") << -17.8125 << "-0.0625"
                                     << "-32.0625";
    QTest::newRow("a whole threshold") << -128.0 << "-198.4"
                                       << "-230.4";
    QTest::newRow("half degrees") << 0.5 << "32.9"
                                  << "0.9";
}

void TestFahrenheit::fromCelsius() {
    QFETCH(double, celsius);
    QFETCH(QString, temperature);
    QFETCH(QString, difference);
    QCOMPARE(SensorTexts::number(Fahrenheit::fromCelsius(celsius)), temperature);
    QCOMPARE(SensorTexts::number(Fahrenheit::celsiusDifference(celsius)), difference);
}

void TestFahrenheit::threshold_data() {
    QTest::addColumn<qint64>("thousandths"); // of a °F
    QTest::addColumn<int>("celsius");        // -999: refused, outside -128..127 once rounded
    QTest::addColumn<QString>("exact");      // the °C before rounding, two decimals; empty when not rounded
    QTest::newRow("freezing") << qint64(32000) << 0 << "";
    QTest::newRow("exact") << qint64(50000) << 10 << "";
    QTest::newRow("negative, exact") << qint64(-40000) << -40 << "";
    QTest::newRow("body temperature") << qint64(98600) << 37 << "";
    QTest::newRow("rounded up") << qint64(100000) << 38 << "37.78";
    QTest::newRow("rounded down") << qint64(0) << -18 << "-17.78";
    // (32.9 - 32) / 1.8 is exactly 0.5, which goes to 1; the next row mirrors it, with -0.5 going
    // to -1.
    QTest::newRow("a half up, away from zero") << qint64(32900) << 1 << "0.50";
    QTest::newRow("a half down, away from zero") << qint64(31100) << -1 << "-0.50";
    // 0.899 / 1.8 is 0.4994, which prints as 0.50 but rounds to 0. The rounding must therefore
    // start from the thousandths, not from the two decimals shown.
    QTest::newRow("a thousandth under the half") << qint64(32899) << 0 << "0.50";
    QTest::newRow("a thousandth over minus a half") << qint64(31101) << 0 << "-0.50";
    QTest::newRow("the highest") << qint64(261000) << 127 << "127.22";
    // 229.5 / 1.8 = 127.5 rounds to 128, one too many; 261 °F gives 127.22 and still fits. The
    // range is checked after rounding.
    QTest::newRow("too high") << qint64(261500) << -999 << "";
    QTest::newRow("the lowest") << qint64(-199000) << -128 << "-128.33";
    // -232 / 1.8 = -128.89 rounds to -129, below the range, while -199 °F gives -128.33 and fits.
    QTest::newRow("too low") << qint64(-200000) << -999 << "";
    QTest::newRow("the most four digits give") << qint64(-9999999) << -999 << "";
}

void TestFahrenheit::threshold() {
    QFETCH(qint64, thousandths);
    QFETCH(int, celsius);
    QFETCH(QString, exact);
    const auto t = Fahrenheit::threshold(thousandths);
    // -999 can mark a refusal because no accepted threshold lies outside -128..127.
    QCOMPARE(t.has_value(), celsius != -999);
    if (!t)
        return;
    QCOMPARE(int(t->celsius), celsius);
    // An empty text in the row means that the conversion came out whole, and then the exact value
    // is not looked at.
    QCOMPARE(t->rounded, !exact.isEmpty());
    if (t->rounded)
        QCOMPARE(QString::number(t->exact, 'f', 2), exact);
}

QTEST_MAIN(TestFahrenheit)
#include "test_fahrenheit.moc"
