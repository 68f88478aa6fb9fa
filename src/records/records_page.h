#pragma once

#include <QDateTime>
#include <QWidget>

namespace tessavo {
class TAppConfig;
namespace db {
class TfmDM;
}
}  // namespace tessavo
class QProgressBar;

namespace tessavo::records {

// The first page "查看/录入断线记录" (placeholder until the page is built).
class RecordsPage : public QWidget {
    Q_OBJECT
public:
    RecordsPage(db::TfmDM& dm, TAppConfig& config, QProgressBar& pb, QWidget* parent = nullptr);
    // First activation of the main window; now is the current local time.
    void prepare(const QDateTime& now);
    // Main window created / destroyed: the stored grid column order.
    void LoadColumnOrder() {}
    void SaveColumnOrder() {}
};

}  // namespace tessavo::records
