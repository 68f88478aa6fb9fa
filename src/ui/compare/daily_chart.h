#pragma once

#include <QChartView>
#include <vector>

#include "compare/compare_analysis.h"

class QBarSet;
class QLineSeries;
class QCategoryAxis;
class QValueAxis;

namespace tessavo::ui::compare {

// The comparison engine's names, as the pages' own.
using namespace tessavo::compare;

// Per day of a comparison: bars of the 漏判 and 错判 counts (left axis) and lines of the
// 漏判率 and 错判率 (right axis, %). The days are the categories along the bottom, labelled
// "MM-dd"; with more days than fit, only every n-th is labelled.
class DailyChartView : public QChartView {
    Q_OBJECT
public:
    explicit DailyChartView(QWidget* parent = nullptr);

    // Shows the days of an analysis by day (none: an empty chart).
    void setDays(const Analysis& byDay);
    int dayCount() const { return static_cast<int>(m_days.size()); }
    // The labelled categories (tests).
    QStringList dayLabels() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void labelDays();
    void scaleValues();

    std::vector<QDate> m_days;
    QBarSet* m_omissions;
    QBarSet* m_misjudgements;
    QLineSeries* m_omissionRate;
    QLineSeries* m_misjudgeRate;
    QCategoryAxis* m_dayAxis;
    QValueAxis* m_countAxis;
    QValueAxis* m_rateAxis;
    qreal m_maxCount = 0;
    qreal m_maxRate = 0;
    int m_valueIntervals = 0;  // of the value axes as last scaled; 0: to be scaled
};

}  // namespace tessavo::ui::compare
