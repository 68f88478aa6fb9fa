/*
 * An empty widget; the data module and time passed are ignored.
 */
#include "compare/compare_page.h"

namespace tessavo::compare {

ComparePage::ComparePage(db::TfmDM&, QWidget* parent) : QWidget(parent) {}

void ComparePage::prepare(const QDateTime&) {}

}  // namespace tessavo::compare
