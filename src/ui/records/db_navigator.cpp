/*
 * Builds the button bar from a static table: each row gives a button's id, icon, fallback symbol,
 * tooltip and visibility, and one loop turns the rows into tool buttons laid out in table order. A
 * click leaves the bar as one signal carrying the id, so the owner decides what the button does.
 */
#include "ui/records/db_navigator.h"

#include <QHBoxLayout>
#include <QStyle>

namespace tessavo::ui::records {

BrokenRecNavigator::BrokenRecNavigator(QWidget* parent) : QWidget(parent)
{
    struct ButtonInfo {
        Button id;
        QStyle::StandardPixmap icon;
        const char* symbol;
        const char* hint;
        bool visible;
    };
    static const ButtonInfo buttons[] = {
        {First, QStyle::SP_MediaSkipBackward, "|◀", "到第一行", true},
        {Prior, QStyle::SP_MediaSeekBackward, "◀", "到上一行", false},
        {Next, QStyle::SP_MediaSeekForward, "▶", "到下一行", false},
        {Last, QStyle::SP_MediaSkipForward, "▶|", "到最后一行", true},
        {Insert, QStyle::SP_FileDialogNewFolder, "+", "新增一行", true},
        {Delete, QStyle::SP_TrashIcon, "−", "删除当前行", true},
        {Edit, QStyle::SP_FileDialogDetailedView, "✎", "修改当前行", false},
        {Post, QStyle::SP_DialogApplyButton, "✓", "保存修改", true},
        {Cancel, QStyle::SP_DialogCancelButton, "✗", "放弃修改", true},
        {Refresh, QStyle::SP_BrowserReload, "↻", "刷新列表", true},
    };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const ButtonInfo& s : buttons) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("dbnBrokenRecButton%1").arg(int(s.id)));
        const QIcon icon = style()->standardIcon(s.icon);
        if (icon.isNull())
            b->setText(QString::fromUtf8(s.symbol));
        else
            b->setIcon(icon);
        b->setToolTip(QString::fromUtf8(s.hint));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(25, 25);
        // Hidden buttons are created too, so enabling them by id still has an object to act on.
        b->setVisible(s.visible);
        layout->addWidget(b);
        // The id is the array index, so each value before Count needs a table row; without one the
        // pointer stays null and setButtonEnabled would dereference it.
        m_buttons[s.id] = b;
        connect(b, &QToolButton::clicked, this, [this, id = s.id] { emit clicked(id); });
    }
}

}  // namespace tessavo::ui::records
