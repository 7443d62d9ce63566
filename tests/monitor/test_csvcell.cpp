// The CSV cell writer: quoting, and texts a spreadsheet would run as a formula opened as text.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/csvcell.h"

#include <QtTest>

// Qt Test calls text() once for each row text_data() adds, so a new case needs only a row.
class TestCsvCell : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
};

void TestCsvCell::text_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "Fridge, top"
                           << "\"Fridge, top\"";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("a name as it is") << "Cellar 2"
                                     << "Cellar 2";
    // A quote in the text forces quoting and is doubled: these 8 characters become 12, two for the
    // doubling and two for the outer pair.
    QTest::newRow("quotes doubled") << "Kühl \"A\""
                                    << "\"Kühl \"\"A\"\"\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    QTest::newRow("=") << "=HYPERLINK(\"http://x\",\"y\")"
                       << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
    // Nothing here needs quoting by itself, yet a cell given the apostrophe is quoted too.
    QTest::newRow("+") << "+1+1"
                       << "\"'+1+1\"";
    QTest::newRow("-") << "-1+1"
                       << "\"'-1+1\"";
    QTest::newRow("@") << "@SUM(A1)"
                       << "\"'@SUM(A1)\"";
    // The apostrophe goes before the tab, which is kept, not before the = behind it.
    QTest::newRow("tab") << "\t=1"
                         << "\"'\t=1\"";
    QTest::newRow("carriage return") << "\r=1"
                                     << "\"'\r=1\"";
    // The same signs past the first character bring neither apostrophe nor quotes.
    QTest::newRow("inside is harmless") << "a=b+c-d@e"
                                        << "a=b+c-d@e";
    QTest::newRow("a leading quote stays") << "'x"
                                           << "'x";
}

void TestCsvCell::text() {
    // QFETCH looks a column up by the variable's name and type, so both must match text_data().
    QFETCH(QString, value);
    QFETCH(QString, cell);
    QCOMPARE(es1wr::CsvCell::text(value), cell);
}

QTEST_GUILESS_MAIN(TestCsvCell)
#include "test_csvcell.moc"
