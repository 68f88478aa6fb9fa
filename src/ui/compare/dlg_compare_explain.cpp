#include "ui/compare/dlg_compare_explain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>

#include "ui_dlg_compare_explain.h"

namespace tessavo::ui::compare {

namespace {

// Height of text laid out as the text edit lays it out, at most width pixels a line
// (lines of Chinese text take the height of the font that has their characters).
int textHeight(const QString& text, const QFont& font, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int height = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal paragraphHeight = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            paragraphHeight += line.height();
        }
        layout.endLayout();
        height += std::max(qCeil(paragraphHeight), QFontMetrics(font).height());
    }
    return height;
}

}  // namespace

TdlgCompareExplain::TdlgCompareExplain(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TdlgCompareExplain>())
{
    ui->setupUi(this);
    setMinimumSize(320, 200);
}

TdlgCompareExplain::~TdlgCompareExplain() = default;

void TdlgCompareExplain::showEvent(QShowEvent* event)
{
    // The font of the text is known once the style sheet is applied, i.e. now.
    if (!m_fitted) {
        m_fitted = true;
        fitToText();
    }
    QDialog::showEvent(event);
}

void TdlgCompareExplain::fitToText()
{
    QPlainTextEdit* memo = ui->Memo1;
    memo->ensurePolished();
    const QFont font = memo->font();
    const QString text = memo->toPlainText();
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));

    // Around the text: the document's margins, the frame, room for the scroll bar
    // (and a few pixels for the cursor and rounding).
    const int margin = qCeil(memo->document()->documentMargin());
    const int around =
        2 * margin + 2 * memo->frameWidth() + memo->verticalScrollBar()->sizeHint().width() + 4;
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shown ? shown->availableGeometry() : QRect(0, 0, 1024, 768);
    // The window's own frame and title bar need some of the screen too.
    const QSize room(available.width() * 9 / 10, available.height() * 9 / 10);

    const int width =
        std::clamp(widest + around, minimumWidth(), std::max(room.width(), minimumWidth()));
    const int textWidth = width - around;
    const int height =
        std::clamp(textHeight(text, font, textWidth) + 2 * margin + 2 * memo->frameWidth() + 2,
                   minimumHeight(), std::max(room.height(), minimumHeight()));
    resize(width, height);
    QRect frame = geometry();
    frame.moveCenter(available.center());
    move(frame.topLeft());
}

}  // namespace tessavo::ui::compare
