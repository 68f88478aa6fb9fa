#pragma once

#include <QDateTime>
#include <QWidget>

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::compare {

// The second page "人工巡检/巡线车报告交叉对比" (placeholder until the page is built).
class ComparePage : public QWidget {
    Q_OBJECT
public:
    explicit ComparePage(db::TfmDM& dm, QWidget* parent = nullptr);
    // First activation of the main window; now is the current local time.
    void prepare(const QDateTime& now);
};

}  // namespace tessavo::compare
