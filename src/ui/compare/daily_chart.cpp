#include "ui/compare/daily_chart.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <QPen>
#include <QSet>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace tessavo::ui::compare {

namespace {

// Width a "MM-dd" label needs with some room around it, in pixels.
constexpr qreal kLabelWidth = 48;

// Height a value label needs with some room around it, in text lines: labels closer than
// that are drawn as "…" by the chart.
constexpr qreal kValueLabelLines = 1.8;

// The step between the ticks of a value axis from 0 that has `intervals` intervals up to at
// least `max` with some headroom: a nice number (1, 2, 2.5 or 5 times a power of ten), a whole
// one for counts.
qreal tickStep(qreal max, int intervals, bool whole)
{
    const qreal least = std::max<qreal>(max * 1.1, whole ? 1 : 0.1) / intervals;
    const qreal magnitude = std::pow(10, std::floor(std::log10(least)));
    for (const qreal step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        const qreal value = step * magnitude;
        if (value >= least && (!whole || value == std::floor(value)))
            return value;
    }
    return 10 * magnitude;
}

}  // namespace

DailyChartView::DailyChartView(QWidget* parent)
    // Made with its chart: a view made without one makes a default chart, which setChart()
    // would let go of without deleting it.
    : QChartView(new QChart, parent),
      m_omissions(new QBarSet(QStringLiteral("漏判"))),
      m_misjudgements(new QBarSet(QStringLiteral("错判"))),
      m_omissionRate(new QLineSeries),
      m_misjudgeRate(new QLineSeries),
      m_dayAxis(new QCategoryAxis),
      m_countAxis(new QValueAxis),
      m_rateAxis(new QValueAxis)
{
    QChart* chart = this->chart();  // owned by the view
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));

    auto* bars = new QBarSeries;
    bars->append(m_omissions);
    bars->append(m_misjudgements);
    m_omissions->setColor(QColor(128, 128, 128));  // the grid's 漏判 and 错判 colours
    m_misjudgements->setColor(QColor(255, 0, 0));
    m_omissionRate->setName(QStringLiteral("漏判率"));
    m_misjudgeRate->setName(QStringLiteral("错判率"));
    // Each rate in a darker shade of its count's colour, so that pairs read together.
    for (auto [series, colour] : {std::pair{m_omissionRate, QColor(48, 48, 48)},
                                  std::pair{m_misjudgeRate, QColor(150, 0, 0)}}) {
        series->setPen(QPen(colour, 2));
        series->setPointsVisible(true);
    }
    chart->addSeries(bars);
    chart->addSeries(m_omissionRate);
    chart->addSeries(m_misjudgeRate);

    m_dayAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_dayAxis->setGridLineVisible(false);
    m_countAxis->setLabelFormat(QStringLiteral("%d"));
    m_countAxis->setTitleText(QStringLiteral("次数"));
    m_rateAxis->setLabelFormat(QStringLiteral("%.1f%%"));
    m_rateAxis->setTitleText(QStringLiteral("比率"));
    m_rateAxis->setGridLineVisible(false);
    chart->addAxis(m_dayAxis, Qt::AlignBottom);
    chart->addAxis(m_countAxis, Qt::AlignLeft);
    chart->addAxis(m_rateAxis, Qt::AlignRight);
    bars->attachAxis(m_dayAxis);
    bars->attachAxis(m_countAxis);
    for (QLineSeries* line : {m_omissionRate, m_misjudgeRate}) {
        line->attachAxis(m_dayAxis);
        line->attachAxis(m_rateAxis);
    }
    setRenderHint(QPainter::Antialiasing);
    connect(chart, &QChart::plotAreaChanged, this, [this] { scaleValues(); });
    setDays({});
}

void DailyChartView::setDays(const Analysis& byDay)
{
    m_days.clear();
    QList<qreal> omissions, misjudgements;
    QList<QPointF> omissionRate, misjudgeRate;
    qreal maxCount = 0, maxRate = 0;
    for (const AnalysisGroup& g : byDay.groups) {
        const qreal x = static_cast<qreal>(m_days.size());
        m_days.push_back(QDate::fromString(g.key, QStringLiteral("yyyy-MM-dd")));
        omissions << static_cast<qreal>(g.counts.omissions);
        misjudgements << static_cast<qreal>(g.counts.misjudgements);
        omissionRate << QPointF(x, g.counts.omissionRate());
        misjudgeRate << QPointF(x, g.counts.misjudgeRate());
        maxCount = std::max({maxCount, omissions.last(), misjudgements.last()});
        maxRate = std::max({maxRate, omissionRate.last().y(), misjudgeRate.last().y()});
    }
    m_omissions->remove(0, m_omissions->count());
    m_misjudgements->remove(0, m_misjudgements->count());
    m_omissions->append(omissions);
    m_misjudgements->append(misjudgements);
    m_omissionRate->replace(omissionRate);
    m_misjudgeRate->replace(misjudgeRate);

    // Bars sit on the whole numbers: day i spans i - 0.5 to i + 0.5.
    m_dayAxis->setRange(-0.5, std::max<qreal>(0.5, static_cast<qreal>(m_days.size()) - 0.5));
    m_maxCount = maxCount;
    m_maxRate = maxRate;
    m_valueIntervals = 0;
    scaleValues();
    labelDays();
}

void DailyChartView::scaleValues()
{
    // As many ticks as labels fit above each other (a short chart in a split window has room
    // for three), both axes alike so that the count grid also reads for the rates. Before
    // the first layout the plot's height is a guess; the layout's plotAreaChanged corrects it.
    const qreal lineHeight = fontMetrics().height();
    const qreal plotHeight = chart()->plotArea().height() > 0
                                 ? chart()->plotArea().height()
                                 : static_cast<qreal>(height()) - 5 * lineHeight;
    const int intervals =
        std::clamp(static_cast<int>(plotHeight / (lineHeight * kValueLabelLines)), 1, 5);
    if (intervals == m_valueIntervals)
        return;
    m_valueIntervals = intervals;
    const qreal countStep = tickStep(m_maxCount, intervals, true);
    const qreal rateStep = tickStep(m_maxRate, intervals, false);
    m_countAxis->setTickCount(intervals + 1);
    m_rateAxis->setTickCount(intervals + 1);
    m_countAxis->setRange(0, countStep * intervals);
    m_rateAxis->setRange(0, rateStep * intervals);
}

QStringList DailyChartView::dayLabels() const
{
    return m_dayAxis->categoriesLabels();
}

void DailyChartView::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    scaleValues();
    labelDays();
}

void DailyChartView::labelDays()
{
    for (const QString& label : m_dayAxis->categoriesLabels())
        m_dayAxis->remove(label);
    m_dayAxis->setStartValue(-0.5);
    const int n = dayCount();
    if (n == 0)
        return;
    const qreal plotWidth =
        chart()->plotArea().width() > 0 ? chart()->plotArea().width() : static_cast<qreal>(width());
    const int fitting = std::max(1, static_cast<int>(plotWidth / kLabelWidth));
    const int step = std::max(1, (n + fitting - 1) / fitting);
    // The axis needs distinct labels: a day a year after a labelled one gets its year.
    QSet<QString> used;
    for (int i = 0; i < n; i += step) {
        const QDate& day = m_days[static_cast<size_t>(i)];
        QString label = day.toString(QStringLiteral("MM-dd"));
        if (used.contains(label))
            label = day.toString(QStringLiteral("yyyy-MM-dd"));
        used.insert(label);
        m_dayAxis->append(label, i);
    }
}

}  // namespace tessavo::ui::compare
