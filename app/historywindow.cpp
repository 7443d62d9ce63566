// The history of one sensor channel as a chart: the temperature over time with its TH and TL lines and the alarm
// spans shaded, ranges of 1 h, 24 h, 7 d or everything, zoom, live while open, and export of the range shown.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/historywindow.h"

#include "app/elidinglabel.h"
#include "monitor/csvcell.h"
#include "monitor/sensortexts.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

namespace es1wr {

namespace {

// Shows one sensor channel's history as a chart, read from the store on a thread of its own so
// that a long read does not hold up the window. A look goes from ask(), which numbers a request,
// to the reader, whose answer comes back queued to answered(); that takes over the series, and
// draw() puts it on the chart. The newest number, shared through m_latest, ends reads that a later
// request has replaced. A timer asks for newer rows unless a zoom is set, and a changed time axis
// becomes a zoom. The CSV export reads the store again, while the PNG export copies the view.
constexpr qint64 kHour = 3'600'000;
constexpr qint64 kDay = 24 * kHour;
const QColor kTemperatureColour(0x1f, 0x5f, 0xbf);
const QColor kThColour(0xc0, 0x30, 0x30);
const QColor kTlColour(0x20, 0x80, 0x40);
const QColor kAlarmColour(0xe0, 0x40, 0x40, 60);

// The line has no owner when it is returned; draw() hands it to the chart with addSeries(), and
// removeAllSeries() later deletes it.
QLineSeries* lineOf(const QList<QPointF>& points, const QColor& colour, Qt::PenStyle style, const QString& name) {
    auto* line = new QLineSeries;
    line->replace(points);
    QPen pen(colour);
    pen.setWidthF(style == Qt::SolidLine ? 1.6 : 1.2);
    pen.setStyle(style);
    line->setPen(pen);
    line->setName(name);
    return line;
}

} // namespace

HistoryWindow::HistoryWindow(const QString& path, const BoardKey& board, int channel, QWidget* parent)
    : QWidget(parent, Qt::Window), m_path(path), m_board(board), m_channel(channel) {
    setObjectName(QStringLiteral("HistoryWindow%1").arg(channel + 1));
    setWindowTitle(QStringLiteral("History of sensor %1").arg(channel + 1));
    // Closing destroys the window, which also ends the reader's thread, so holders need a guarded
    // pointer such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* tools = new QHBoxLayout;
    m_ranges = new QButtonGroup(this);
    const std::pair<Range, QString> ranges[] = {
        {Range::Hour, QStringLiteral("1 h")},
        {Range::Day, QStringLiteral("24 h")},
        {Range::Week, QStringLiteral("7 d")},
        {Range::All, QStringLiteral("All")},
    };
    for (const auto& [range, text] : ranges) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setCheckable(true);
        b->setAccessibleName(QStringLiteral("Range ") + text);
        // The button's id is the enum value, which lets idClicked be cast straight back to a Range
        // and button() find the one to check.
        m_ranges->addButton(b, static_cast<int>(range));
        tools->addWidget(b);
    }
    m_ranges->button(static_cast<int>(m_range))->setChecked(true);
    connect(m_ranges, &QButtonGroup::idClicked, this, [this](int id) { setRange(static_cast<Range>(id)); });
    auto* reset = new QToolButton(this);
    reset->setText(QStringLiteral("Reset zoom"));
    reset->setToolTip(QStringLiteral("Drag across the chart to zoom in; a right click zooms out"));
    connect(reset, &QToolButton::clicked, this, &HistoryWindow::resetZoom);
    tools->addWidget(reset);
    tools->addStretch(1);
    auto* csv = new QPushButton(QStringLiteral("Export CSV…"), this);
    auto* png = new QPushButton(QStringLiteral("Export PNG…"), this);
    connect(csv, &QPushButton::clicked, this, &HistoryWindow::askExportCsv);
    connect(png, &QPushButton::clicked, this, &HistoryWindow::askExportPng);
    tools->addWidget(csv);
    tools->addWidget(png);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_time = new QDateTimeAxis;
    m_time->setTickCount(7);
    m_value = new QValueAxis;
    m_value->setLabelFormat(QStringLiteral("%.1f"));
    m_value->setTitleText(QStringLiteral("°C"));
    m_chart->addAxis(m_time, Qt::AlignBottom);
    m_chart->addAxis(m_value, Qt::AlignLeft);
    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setRubberBand(QChartView::HorizontalRubberBand);
    m_view->setMinimumSize(480, 260);
    connect(m_time, &QDateTimeAxis::rangeChanged, this, &HistoryWindow::onAxisChanged);

    // One line under the chart, cut with "…" where a long name or device path would widen the window.
    m_info = new ElidingLabel(this);
    m_info->setObjectName(QStringLiteral("HistoryInfo"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_info);
    resize(760, 420);

    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    // The answer crosses threads in a queued signal, and Qt can queue an argument only when its
    // type is registered.
    qRegisterMetaType<HistoryChartReader::Answer>();
    m_reader = new HistoryChartReader(m_path, m_board, m_channel, m_latest);
    // The reader has no parent because Qt does not move an object that has one. From here on its
    // methods run on m_thread, reached through queued calls.
    m_reader->moveToThread(&m_thread);
    // The reader is deleted by its own thread as that ends, so the window must not delete it.
    connect(&m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
    connect(m_reader, &HistoryChartReader::answered, this, &HistoryWindow::answered, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("history chart %1").arg(channel + 1));
    m_thread.start();

    // Live: the rows written since the last look, while the window follows the present.
    m_live = new QTimer(this);
    m_live->setInterval(kLiveMs);
    // No look is asked for while one is unanswered: each request supersedes the one before, so a
    // read slower than the interval would be cut off again and again and never reach the chart. A
    // zoomed range stays still, so it is not followed either.
    connect(m_live, &QTimer::timeout, this, [this] {
        if (!m_zoom && !m_asked)
            ask(false);
    });
    m_live->start();
    ask(true);
}

HistoryWindow::~HistoryWindow() {
    m_latest->store(0); // a read in progress stops at its next row
    // The wait is needed because m_thread is a member, and destroying a QThread that still runs
    // aborts the program. Requests still queued return at once, as their number is no longer the
    // latest.
    m_thread.quit();
    m_thread.wait();
}

// Marking the range as chosen keeps the answer to an earlier opening look from replacing the
// user's pick. setChecked() does not emit idClicked, so this does not call itself.
void HistoryWindow::setRange(Range range) {
    m_range = range;
    m_rangeChosen = true;
    m_ranges->button(static_cast<int>(range))->setChecked(true);
    m_zoom.reset();
    reload();
}

// An empty or reversed range is ignored. Once m_zoom is set, the live timer stops asking until
// setRange() or resetZoom() clears it.
void HistoryWindow::zoomTo(qint64 from, qint64 to) {
    if (to <= from)
        return;
    m_zoom = std::make_pair(from, to);
    reload();
}

void HistoryWindow::resetZoom() {
    m_zoom.reset();
    reload();
}

void HistoryWindow::reload() {
    ask(true);
}

// With whole false the reader may add just the rows after its last one; with true it rebuilds the
// lines. Either way the new number makes an unfinished earlier read stop and its answer count for
// nothing.
void HistoryWindow::ask(bool whole) {
    HistoryChartReader::Request request;
    request.generation = ++m_generation;
    // Stored before the request is queued, because read() drops a request whose number differs
    // from this one.
    m_latest->store(request.generation);
    // Until a range is chosen the request carries none, and the reader picks the smallest of an
    // hour, a day and a week that holds the rows.
    if (m_rangeChosen)
        request.range = m_range;
    request.zoom = m_zoom;
    // The lines kept for a look at newer rows have as many columns as the plot had when they were read whole: a
    // plot that grew or shrank by a few pixels (axis labels of another width) does not make the range read whole.
    const int columns = plotColumns();
    // The reader rebuilds its lines when the column count differs, so the old count is kept within
    // a tenth. From 600 columns, 660 gives 60 * 10 = 600, which is not more than 600, and 600 is
    // sent again; 661 is taken over.
    if (whole || std::abs(columns - m_columns) * 10 > m_columns)
        m_columns = columns;
    request.columns = m_columns;
    request.whole = whole;
    m_asked = true;
    // The request is copied into the call, so later changes to the window's fields do not reach a
    // read that is waiting or running.
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader, request] { reader->read(request); }, Qt::QueuedConnection);
}

void HistoryWindow::answered(const HistoryChartReader::Answer& answer) {
    if (answer.generation != m_generation)
        return; // the answer to a look since asked again
    m_asked = false;
    // The first answer settles the range the reader picked, and later looks send it, so the chart
    // does not jump from an hour to a day as rows accumulate.
    if (!m_rangeChosen) {
        m_rangeChosen = true;
        m_range = answer.range;
        m_ranges->button(static_cast<int>(m_range))->setChecked(true);
    }
    m_rowsRead = answer.rowsRead;
    if (!answer.series) {
        m_series.reset();
        m_info->setFullText(answer.problem);
        draw();
        return;
    }
    m_series = answer.series;
    m_rom = answer.rom;
    // Must come before draw(), which writes m_name into the line under the chart.
    showName();
    // Live: looked at again when the newest pixel column may have changed, between every 2 s and every 10 s.
    const qint64 column = (m_series->to() - m_series->from()) / plotColumns();
    // The time one column covers sets the pace. At 600 columns an hour gives 6,000 ms and is used
    // as it is; a day gives 144,000 ms and is cut to 10,000. Setting the interval also restarts
    // the running timer, so the wait counts from this answer.
    m_live->setInterval(static_cast<int>(std::clamp<qint64>(column, kLiveMs, 10'000)));
    draw();
    // Comes after draw(), which would otherwise overwrite the problem with its own text. A read
    // that failed part way still shows the rows it got.
    if (!answer.problem.isEmpty())
        m_info->setFullText(answer.problem);
}

// A drag or a right click on the chart changed the time axis: draw that range from the store, finely.
void HistoryWindow::onAxisChanged() {
    // finishDrawing() sets the axis range itself, which emits this same signal; without the flag a
    // plain redraw would turn into a zoom and stop the live view.
    if (m_drawing)
        return;
    const qint64 from = m_time->min().toMSecsSinceEpoch();
    const qint64 to = m_time->max().toMSecsSinceEpoch();
    // The bounds are taken now, since a redraw could move the axis before the deferred call runs.
    // The call waits for the event loop so that the chart finishes its own zoom first.
    QTimer::singleShot(0, this, [this, from, to] { zoomTo(from, to); });
}

// Before the first layout the plot area has no width, so the view's width less 80 stands in. The
// result is at least 100, which also keeps the division in answered() from a zero divisor.
int HistoryWindow::plotColumns() const {
    const int plot = static_cast<int>(m_chart->plotArea().width());
    return std::max(plot > 0 ? plot : m_view->width() - 80, 100);
}

// Each way out must clear m_drawing, here or in finishDrawing(), or later drags on the chart would
// be ignored.
void HistoryWindow::draw() {
    m_drawing = true;
    if (!m_series) {
        // The chart deletes its series here, so the pointers in m_lines must go at the same time,
        // and m_shape with them so that the next draw builds anew.
        m_chart->removeAllSeries();
        m_lines.clear();
        m_shape.reset();
        m_drawing = false;
        return;
    }
    const HistorySeries& s = *m_series;
    const auto range = s.valueRange();
    // Rounded to whole degrees with one to spare: values from 20.5 to 23.5 give an axis from 19 to
    // 25. Small changes thus leave the bounds, and with them the shape, as they were. Without
    // values the axis runs from 0 to 30.
    const double low = range ? std::floor(range->first) - 1 : 0;
    const double high = range ? std::ceil(range->second) + 1 : 30;
    // Lines of the same kinds, as many as were drawn last, under the same alarm spans, take their new points in
    // place: the chart lays itself out again only when that changes, which a look at newer rows seldom does.
    Shape shape{s.alarms(), low, high, {s.th().size(), s.tl().size(), s.temperature().size()}};
    if (shape == m_shape) {
        std::size_t i = 0;
        // The order TH, TL, temperature must match the order in which addLine is called below, as
        // m_lines is matched by position alone. Equal counts in the shape keep the index within
        // it.
        for (const auto* lines : {&s.th(), &s.tl(), &s.temperature()})
            for (const auto& line : *lines)
                m_lines[i++]->replace(line);
        finishDrawing();
        return;
    }
    m_chart->removeAllSeries();
    m_lines.clear();
    m_shape = std::move(shape);
    QList<QAbstractSeries*> added;
    for (const auto& span : s.alarms()) {
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        upper->append({QPointF(double(span.from), high), QPointF(double(span.to), high)});
        lower->append({QPointF(double(span.from), low), QPointF(double(span.to), low)});
        auto* area = new QAreaSeries(upper, lower);
        // An area series does not own its two edges; as its children they are deleted along with
        // it.
        upper->setParent(area);
        lower->setParent(area);
        area->setName(QStringLiteral("Alarm"));
        area->setBrush(kAlarmColour);
        area->setPen(Qt::NoPen);
        added << area;
    }
    const auto addLine = [this, &added](const QList<QPointF>& points, const QColor& colour, Qt::PenStyle style,
                                        const QString& name) {
        m_lines.push_back(lineOf(points, colour, style, name));
        added << m_lines.back();
    };
    for (const auto& line : s.th())
        addLine(line, kThColour, Qt::DashLine, QStringLiteral("TH"));
    for (const auto& line : s.tl())
        addLine(line, kTlColour, Qt::DashLine, QStringLiteral("TL"));
    for (const auto& line : s.temperature())
        addLine(line, kTemperatureColour, Qt::SolidLine, QStringLiteral("Temperature"));
    QStringList named;
    for (QAbstractSeries* series : added) {
        // The series has to be in the chart before an axis can be attached to it.
        m_chart->addSeries(series);
        series->attachAxis(m_time);
        series->attachAxis(m_value);
        // One legend entry per kind of line.
        const bool again = named.contains(series->name());
        // Gaps can split a kind into several series of one name; the first keeps its legend marker
        // and the rest hide theirs.
        named << series->name();
        for (QLegendMarker* marker : m_chart->legend()->markers(series))
            marker->setVisible(!again);
    }
    finishDrawing();
}

// The axes and the line under the chart.
void HistoryWindow::finishDrawing() {
    const HistorySeries& s = *m_series;
    const qint64 span = s.to() - s.from();
    // Up to a day the clock time is enough, the week view adds the weekday, and beyond eight days
    // the date is shown instead.
    m_time->setFormat(span <= kDay       ? QStringLiteral("HH:mm")
                      : span <= 8 * kDay ? QStringLiteral("ddd HH:mm")
                                         : QStringLiteral("yyyy-MM-dd"));
    m_time->setRange(QDateTime::fromMSecsSinceEpoch(s.from()), QDateTime::fromMSecsSinceEpoch(s.to()));
    m_value->setRange(m_shape->low, m_shape->high);
    if (m_lines.empty())
        m_info->setFullText(QStringLiteral("Nothing recorded of sensor %1 in this range").arg(m_channel + 1));
    else
        m_info->setFullText(infoText());
    m_drawing = false;
}

// May be called before the first answer: with no ROM code known yet the name stays empty, and
// answered() looks it up again.
void HistoryWindow::setNames(std::shared_ptr<NamesSource> names) {
    m_names = std::move(names);
    showName();
    if (m_series && !m_lines.empty())
        m_info->setFullText(infoText());
}

void HistoryWindow::showName() {
    m_name = m_names && !m_rom.isEmpty() ? m_names->current()->sensor(m_rom) : QString();
    const QString title = QStringLiteral("History of sensor %1").arg(m_channel + 1);
    setWindowTitle(m_name.isEmpty() ? title : title + QStringLiteral(": ") + m_name);
    m_chart->setTitle(m_name);
}

QString HistoryWindow::infoText() const {
    const QString where =
        m_board.device + (m_board.address ? QStringLiteral(" address %1").arg(m_board.address) : QString());
    // The texts go in with one arg() call, which replaces their places in a single pass, so a "%1"
    // inside a device path or a sensor's name stays as it is.
    return QStringLiteral("Sensor %1 on %2%3%4")
        .arg(m_channel + 1)
        .arg(where,
             m_rom.isEmpty()    ? QString()
             : m_name.isEmpty() ? QStringLiteral(", ROM code ") + m_rom
                                : QStringLiteral(", %1 (ROM code %2)").arg(m_name, m_rom),
             m_zoom ? QStringLiteral(" (zoomed: Reset zoom follows the present again)") : QString());
}

// Exports the stored rows of the range on the chart, not the points drawn. False, with the reason
// in why unless that is null, when nothing is loaded or a step fails.
bool HistoryWindow::exportCsv(const QString& file, QString* why) {
    if (!m_series) {
        if (why)
            *why = QStringLiteral("nothing to export");
        return false;
    }
    // Asked for by the user, who waits for the file: read here, from a store of its own.
    HistoryStore store;
    const HistoryStore::Status status = store.open(m_path, HistoryStore::Access::Read);
    if (!status.ok()) {
        if (why)
            *why = status.text;
        return false;
    }
    QByteArray text = "time,rom,temperature,alarm,th,tl\n";
    const bool read =
        store.readRows(m_board, m_channel, m_series->from(), m_series->to(), [&text](const HistoryRow& r) {
            // Times are written in UTC with milliseconds, whereas the chart's axis shows local
            // time. A row without a sensor keeps its time and five empty cells, so it still has
            // the six columns of the header.
            const QString time = QDateTime::fromMSecsSinceEpoch(r.msecs, Qt::UTC).toString(Qt::ISODateWithMs);
            const QString line = r.present ? QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                                                 .arg(time, CsvCell::text(r.rom), SensorTexts::number(r.celsius),
                                                      r.alarm ? QStringLiteral("1") : QStringLiteral("0"),
                                                      QString::number(r.th), QString::number(r.tl))
                                           : time + QStringLiteral(",,,,,\n");
            text += line.toUtf8();
            return true;
        });
    if (!read) {
        if (why)
            *why = store.lastError().text;
        return false;
    }
    // Written whole or not at all.
    QSaveFile out(file);
    // The target is replaced only by commit(); when an earlier step fails, QSaveFile drops its
    // temporary file and an existing export stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        if (why)
            *why = out.errorString();
        return false;
    }
    return true;
}

// Takes the chart view as it is on the screen, at its present size and zoom, without the buttons
// or the line below it.
bool HistoryWindow::exportPng(const QString& file, QString* why) {
    const QImage image = m_view->grab().toImage();
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit()) {
        if (why)
            *why = out.errorString();
        return false;
    }
    return true;
}

void HistoryWindow::askExport(const QString& title, const QString& name, const QString& filter,
                              bool (HistoryWindow::*write)(const QString&, QString*)) {
    // The channel counts from 0 and the file name from 1, so channel 0 suggests sensor1.csv. A
    // cancelled dialog returns an empty name, and nothing is written or reported.
    const QString file = QFileDialog::getSaveFileName(this, title, name.arg(m_channel + 1), filter);
    QString why;
    if (!file.isEmpty() && !(this->*write)(file, &why))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Cannot export to %1: %2").arg(file, why));
}

void HistoryWindow::askExportCsv() {
    askExport(QStringLiteral("Export the range shown as CSV"), QStringLiteral("sensor%1.csv"),
              QStringLiteral("CSV files (*.csv)"), &HistoryWindow::exportCsv);
}

void HistoryWindow::askExportPng() {
    askExport(QStringLiteral("Export the chart as PNG"), QStringLiteral("sensor%1.png"),
              QStringLiteral("PNG images (*.png)"), &HistoryWindow::exportPng);
}

} // namespace es1wr
