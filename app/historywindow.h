// The history of one sensor channel as a chart: the temperature over time with its TH and TL lines and the alarm
// spans shaded, ranges of 1 h, 24 h, 7 d or everything, zoom, live while open, and export of the range shown.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "app/historychartreader.h"
#include "history/historyrecord.h"
#include "history/historyseries.h"
#include "monitor/namessource.h"

#include <QThread>
#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QTimer;
class QValueAxis;

namespace es1wr {

class ElidingLabel;

// The store is read on a thread of the window's own: the GUI thread only draws what it hands over.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    using Range = HistoryChartReader::Range;
    static constexpr int kLiveMs = 2000; // how often an open window looks for new rows

    HistoryWindow(const QString& path, const BoardKey& board, int channel, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    void setRange(Range range);
    Range range() const { return m_range; }
    // Zooms to [from, to) (UTC milliseconds); the window stops following the present until the zoom is reset.
    void zoomTo(qint64 from, qint64 to);
    void resetZoom();
    bool zoomed() const { return m_zoom.has_value(); }
    // Reads the store again and draws what it holds of the range.
    void reload();
    // Until the store has answered the last look at it.
    bool loading() const { return m_asked; }
    // The rows the store gave for the lines drawn last: the whole range, or the rows since the last look.
    qint64 rowsRead() const { return m_rowsRead; }

    // The rows of the range shown, as CSV; the chart as it is shown, as PNG. False with the reason in why.
    bool exportCsv(const QString& file, QString* why = nullptr);
    bool exportPng(const QString& file, QString* why = nullptr);

    // What the chart draws now, and the range it draws.
    const std::optional<HistorySeries>& series() const { return m_series; }
    QChart* chart() const { return m_chart; }
    // A line under the chart: the sensor, or why nothing is drawn.
    QString infoText() const;
    // Where the names come from: the sensor of the rows drawn is shown by its name in the title, on the chart and in
    // the line under it. Set again when a name changed.
    void setNames(std::shared_ptr<NamesSource> names);
    // The name of the sensor of the rows drawn; empty when it has none.
    const QString& sensorName() const { return m_name; }

private:
    // Asks the reader for the range shown: whole, or only the rows after those it has.
    void ask(bool whole);
    void answered(const HistoryChartReader::Answer& answer);
    void draw();
    void finishDrawing();
    void onAxisChanged();
    void askExportCsv();
    void askExportPng();
    // Asks for a file, writes it with write, and says why when that failed.
    void askExport(const QString& title, const QString& name, const QString& filter,
                   bool (HistoryWindow::*write)(const QString&, QString*));
    int plotColumns() const;
    void showName();

    QString m_path;
    BoardKey m_board;
    int m_channel;
    QThread m_thread;
    HistoryChartReader* m_reader = nullptr; // lives on m_thread
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    quint64 m_generation = 0;
    bool m_asked = false;
    bool m_rangeChosen = false; // else the first answer chooses the range the window opens on
    qint64 m_rowsRead = 0;
    int m_columns = 0; // of the lines the reader keeps
    Range m_range = Range::Hour;
    std::optional<std::pair<qint64, qint64>> m_zoom;
    std::optional<HistorySeries> m_series;
    QString m_rom; // of the last row drawn
    std::shared_ptr<NamesSource> m_names;
    QString m_name; // of m_rom's sensor
    // What the chart's series stand for: the alarm spans, the value axis, and how many TH, TL and temperature
    // lines there are (m_lines, in that order).
    struct Shape {
        std::vector<HistorySeries::Span> alarms;
        double low = 0;
        double high = 0;
        std::array<std::size_t, 3> lines{};
        bool operator==(const Shape&) const = default;
    };
    std::optional<Shape> m_shape;
    std::vector<QLineSeries*> m_lines;
    bool m_drawing = false;

    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;
    QDateTimeAxis* m_time = nullptr;
    QValueAxis* m_value = nullptr;
    QButtonGroup* m_ranges = nullptr;
    ElidingLabel* m_info = nullptr;
    QTimer* m_live = nullptr;
};

} // namespace es1wr
