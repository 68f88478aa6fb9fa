/*
 * Shows an empty widget; only the parent is used so far.
 */
#include "records/records_page.h"

namespace tessavo::records {

RecordsPage::RecordsPage(db::TfmDM&, TAppConfig&, QProgressBar&, QWidget* parent) : QWidget(parent) {}

void RecordsPage::prepare(const QDateTime&) {}

}  // namespace tessavo::records
