/*
 * Builds the dialog from its form and centres it on the primary screen.
 */
#include "compare/dlg_compare_explain.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui_dlg_compare_explain.h"

namespace tessavo::compare {

TdlgCompareExplain::TdlgCompareExplain(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TdlgCompareExplain>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // Centred on the desktop, whoever opens it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        // The available area leaves out the taskbar.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Defined here because unique_ptr needs the complete Ui type to delete it.
TdlgCompareExplain::~TdlgCompareExplain() = default;

}  // namespace tessavo::compare
