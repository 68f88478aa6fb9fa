/*
 * Edits records in a table where a row is saved when the user leaves it. Typed text goes from the
 * cell editor through the delegate's commitEditor into the model, and finishRowEdit then posts the
 * whole row. A change of row, by key, mouse or code, first passes leaveCurrentRow; a refusal there
 * keeps the user on the row, with the editor open if its text was the cause. Columns are addressed
 * by design index, the model's column number, which stays the same when the user drags the header
 * sections about.
 */
#include "ui/records/broken_rec_grid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>

#include "records/broken_rec_model.h"
#include "ui/prompter.h"
#include "ui/window_wait.h"

namespace tessavo::ui::records {

// --- cell editors ----------------------------------------------------------------------

namespace {
// The property in which an editor keeps the text it started with; commitEditor compares against it
// to tell typed text from untouched text.
const char kOriginalText[] = "tessavoOriginalText";
}

BrokenRecDelegate::BrokenRecDelegate(BrokenRecGrid& grid) : QStyledItemDelegate(&grid), m_grid(grid)
{
}

QString BrokenRecDelegate::editorText(const QWidget* editor)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(editor))
        return combo->currentText();
    if (const auto* edit = qobject_cast<const QLineEdit*>(editor))
        return edit->text();
    // Any other kind of widget, or null, reads as empty text.
    return {};
}

QWidget* BrokenRecDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const
{
    QWidget* editor = nullptr;
    const int designIndex = index.column();
    if (m_grid.usesDropDown(designIndex)) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Typed text goes to the cell and is not added to the drop-down list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);  // typed text stays as typed
        combo->setFrame(false);
        combo->addItems(m_grid.pickList(designIndex));
        // In an editable combo box the inner line edit gets the keys, so the filter has to sit
        // there as well. The cast is needed because createEditor is const.
        combo->lineEdit()->installEventFilter(const_cast<BrokenRecDelegate*>(this));
        editor = combo;
    } else {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        if (fieldAt(designIndex) != Field::Remark)
            edit->setAlignment(Qt::AlignCenter);
        editor = edit;
    }
    // Remembered so that the grid can commit or close the editor on its own, outside the calls
    // that Qt makes to the delegate.
    m_openEditor = editor;
    m_editorIndex = index;
    return editor;
}

void BrokenRecDelegate::dgBrokenRecSelectEditor(QComboBox& editor, int designIndex,
                                                const QString& text) const
{
    int selected = -1;
    if (IsPositionTitle(fieldTitle(fieldAt(designIndex)))) {
        // A position column looks its entry up by code, the others by the whole text regardless of
        // case. Without a match the index stays -1, and no entry is selected.
        selected = lineIndexOfCode(m_grid.pickList(designIndex), text);
    } else {
        selected = editor.findText(text, Qt::MatchFixedString);
    }
    editor.setCurrentIndex(selected);
    // Must follow setCurrentIndex, which writes the entry's text into the box. With the entries
    // "a" and "B" and a cell holding "b", entry 1 is chosen and shows "B"; this line brings back
    // "b". Otherwise just opening the editor would look like a change.
    editor.setEditText(text);
}

void BrokenRecDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    editor->setProperty(kOriginalText, text);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        dgBrokenRecSelectEditor(*combo, index.column(), text);
        // With everything selected, the first key typed replaces the old text.
        combo->lineEdit()->selectAll();
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(text);
        edit->selectAll();
    }
}

// Writes the editor's text to the model. False means that the model refused the text and the
// editor should stay open; true means that nothing stands in the way, which includes no editor, an
// editor other than the open one and a cell that is gone.
bool BrokenRecDelegate::commitEditor(QWidget* editor) const
{
    if (!editor || editor != m_openEditor || !m_editorIndex.isValid())
        return true;
    const QString text = editorText(editor);
    if (text == editor->property(kOriginalText).toString())
        return true;  // nothing typed: the cell is left alone
    auto* model = const_cast<QAbstractItemModel*>(m_editorIndex.model());
    if (!model->setData(m_editorIndex, text, Qt::EditRole))
        return false;
    // The accepted text is the new starting point, so a second commit of the same editor, such as
    // Qt's own when it loses the focus, does not write again.
    editor->setProperty(kOriginalText, text);
    return true;
}

void BrokenRecDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    // The answer is not passed on, as Qt's interface has no place for it. Code that must stay in
    // the cell after a refusal calls commitEditor directly.
    commitEditor(editor);
}

void BrokenRecDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // Forgotten before the widget goes, so that openEditor() does not hand out a dead pointer. The
    // comparison keeps the entry of another editor opened in the meantime.
    if (editor == m_openEditor) {
        m_openEditor = nullptr;
        m_editorIndex = QPersistentModelIndex();
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

// Takes the keys that leave a cell before the editor sees them: Tab and Enter commit and move on,
// the arrows in a combo box go to the grid, Esc closes without writing. While the drop-down list
// is open these keys are left to it.
bool BrokenRecDelegate::eventFilter(QObject* object, QEvent* event)
{
    QWidget* editor = m_openEditor;
    auto* combo = qobject_cast<QComboBox*>(editor);
    const bool ofEditor = editor && (object == editor || (combo && object == combo->lineEdit()));
    if (ofEditor && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool popupShown = combo && combo->view() && combo->view()->isVisible();
        switch (key->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Enter:
            case Qt::Key_Return: {
                if (popupShown)
                    break;
                if (!commitEditor(editor)) {
                    // Refused (the error box has been shown): type again.
                    if (auto* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(editor))
                        edit->selectAll();
                    editor->setFocus();
                    return true;
                }
                // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier.
                const bool backwards =
                    key->key() == Qt::Key_Backtab ||
                    (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
                // NoHint keeps the view from choosing the next cell itself; moveToNextCell does
                // that, as it can also ask for a new row at the end. The text is already committed
                // at this point.
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_grid.moveToNextCell(backwards);
                return true;
            }
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // Arrows move between rows, as in a text box; Alt+Down opens the list.
                if (combo && !popupShown && !(key->modifiers() & Qt::AltModifier)) {
                    // The grid handles the key as one of its own, so Down on the last row asks for
                    // a new row from inside an editor too.
                    QCoreApplication::sendEvent(&m_grid, event);
                    return true;
                }
                break;
            case Qt::Key_Escape:
                if (popupShown)
                    break;
                // Nothing is committed, so the cell keeps the model's value.
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                return true;
            default:
                break;
        }
    }
    // The base class takes the object it is given for the editor itself and would try to commit
    // and close the inner line edit.
    if (combo && object == combo->lineEdit())
        return false;  // the rest belongs to the line edit itself
    return QStyledItemDelegate::eventFilter(object, event);
}

// --- row gate ----------------------------------------------------------------------------

void RowGateSelectionModel::setCurrentIndex(const QModelIndex& index,
                                            QItemSelectionModel::SelectionFlags command)
{
    const QModelIndex current = currentIndex();
    // The gate is asked when one valid row is left for another. Moves within the row, the first
    // current cell and clearing the current cell pass freely, and so do moves made while the gate
    // runs, which would otherwise ask it again without end.
    if (m_gate && !m_inGate && index.isValid() && current.isValid() &&
        index.row() != current.row()) {
        m_inGate = true;
        // The gate may remove rows. If row 3 goes while the target is row 5, the persistent index
        // follows to row 4, where a plain one would point a row too far.
        const QPersistentModelIndex target(index);
        const bool allowed = m_gate();
        m_inGate = false;
        // On a refusal neither the current cell nor the selection has changed yet, so there is
        // nothing to undo. The target can also have vanished while the gate ran.
        if (!allowed || !target.isValid())
            return;
        QItemSelectionModel::setCurrentIndex(target, command);
        return;
    }
    QItemSelectionModel::setCurrentIndex(index, command);
}

// --- row indicator -----------------------------------------------------------------------

RowIndicatorHeader::RowIndicatorHeader(QTableView& view)
    : QHeaderView(Qt::Vertical, &view), m_view(view)
{
    setSectionResizeMode(QHeaderView::Fixed);
    setDefaultAlignment(Qt::AlignCenter);
    setHighlightSections(true);
}

void RowIndicatorHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    // A mark supplied by the model takes the place of the triangle, which is drawn for the current
    // row only when the model gives no text.
    const QString mark =
        model() ? model()->headerData(logicalIndex, Qt::Vertical).toString() : QString();
    if (mark.isEmpty() && m_view.currentIndex().isValid() &&
        m_view.currentIndex().row() == logicalIndex) {
        // A small triangle pointing at the current row.
        const int h = std::min(rect.width(), rect.height()) / 2;
        const QPoint c = rect.center();
        // In a section of 18 by 20 pixels h is 9: the triangle runs from 3 pixels left of the
        // centre to 4 pixels right of it and is 8 high.
        const QPolygon triangle{QPoint(c.x() - h / 3, c.y() - h / 2),
                                QPoint(c.x() - h / 3, c.y() + h / 2), QPoint(c.x() + h / 2, c.y())};
        painter->save();
        painter->setClipRect(rect);  // the style may leave a clip of its own behind
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::WindowText));
        painter->drawPolygon(triangle);
        painter->restore();
    }
}

// --- grid ----------------------------------------------------------------------------------

BrokenRecGrid::BrokenRecGrid(QWidget* parent)
    : QTableView(parent), m_delegate(new BrokenRecDelegate(*this))
{
    setVerticalHeader(new RowIndicatorHeader(*this));
    verticalHeader()->setMinimumWidth(14);
    verticalHeader()->setMaximumWidth(18);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Typing on a cell opens its editor, with no need for a double click first.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    // Dragging changes the visual order alone; code that needs the order on screen has to go
    // through the header.
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QFont bold = horizontalHeader()->font();
    bold.setBold(true);
    horizontalHeader()->setFont(bold);
    // The selection stays visible while another control has the focus.
    QPalette pal = palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    setPalette(pal);
    // The signal is the application's, as the grid has to know where the focus goes, which its own
    // focus events do not tell.
    connect(qApp, &QApplication::focusChanged, this, &BrokenRecGrid::focusChangedInApp);
}

BrokenRecGrid::~BrokenRecGrid()
{
    // No focus notices while the widgets are being taken apart.
    disconnect(qApp, nullptr, this, nullptr);
}

BrokenRecModel* BrokenRecGrid::recordModel() const
{
    return m_model;
}

void BrokenRecGrid::setRecordModel(BrokenRecModel* model)
{
    m_model = model;
    // Has to come first: it creates the selection model replaced below and the columns whose
    // widths are set.
    setModel(model);
    // Replace the selection model that setModel made by one that asks before the
    // current row changes.
    QItemSelectionModel* made = selectionModel();
    setSelectionModel(new RowGateSelectionModel(
        model, [this] { return leaveCurrentRow(); }, this));
    // Qt does not delete a selection model that has been replaced.
    if (made)
        made->deleteLater();
    for (int i = 0; i < kFieldCount; ++i)
        setColumnWidth(i, fieldSpec(fieldAt(i)).width);
    // This shows the reason when the model refuses a cell's text, so the code that gets false from
    // commitEditor opens no box of its own.
    connect(model, &BrokenRecModel::entryRefused, this, &BrokenRecGrid::showError);
    // The marks in the row header depend on the model's state, so the header is repainted when
    // that changes.
    connect(model, &BrokenRecModel::stateChanged, verticalHeader()->viewport(),
            qOverload<>(&QWidget::update));
}

void BrokenRecGrid::setPickList(int designIndex, const QStringList& items)
{
    // Takes effect at the next opening of an editor; a combo box already open keeps the entries it
    // was filled with.
    m_pickLists.at(designIndex) = items;
}

bool BrokenRecGrid::usesDropDown(int designIndex) const
{
    const Field f = fieldAt(designIndex);
    if (f == Field::Machine || f == Field::Pos4 || f == Field::Pos3 || f == Field::Pos2 ||
        f == Field::Pos1)
        return true;
    // This column has a drop-down only while it has entries to offer; the ones above have it even
    // with an empty list.
    return f == Field::Posx && !m_pickLists.at(designIndex).isEmpty();
}

std::vector<int> BrokenRecGrid::displayOrder() const
{
    std::vector<int> order;
    const QHeaderView* header = horizontalHeader();
    // The result holds design indexes from left to right, in the form setDisplayOrder takes.
    for (int visual = 0; visual < header->count(); ++visual)
        order.push_back(header->logicalIndex(visual));
    return order;
}

void BrokenRecGrid::setDisplayOrder(const std::vector<int>& order)
{
    QHeaderView* header = horizontalHeader();
    // Works from left to right, so a placed column is not disturbed by later moves. For the order
    // 2, 0, 1 on the columns 0, 1, 2, the first step moves column 2 to the front and the other two
    // are then in place. Columns missing from a shorter order end up to the right.
    for (int i = 0; i < static_cast<int>(order.size()) && i < header->count(); ++i) {
        const int from = header->visualIndex(order[static_cast<size_t>(i)]);
        if (from != i)
            header->moveSection(from, i);
    }
}

int BrokenRecGrid::ColumnByTitle(const QString& text) const
{
    // The first match from the left wins, and part of a title is enough, so with several matching
    // titles the answer depends on how the user has arranged the columns.
    for (const int designIndex : displayOrder()) {
        if (fieldTitle(fieldAt(designIndex)).contains(text))
            return designIndex;
    }
    throw Error(QStringLiteral("列标题不存在：%1").arg(text));
}

int BrokenRecGrid::currentDesignColumn() const
{
    const QModelIndex current = currentIndex();
    // Without a current cell the leftmost column on screen is the answer.
    return current.isValid() ? current.column() : horizontalHeader()->logicalIndex(0);
}

void BrokenRecGrid::showError(const QString& message)
{
    ui::prompter().error(this, message);
}

bool BrokenRecGrid::commitOpenEditor()
{
    QWidget* editor = m_delegate->openEditor();
    if (!editor)
        return true;
    // A refused text keeps its editor open and focused, and the caller must give up whatever it
    // was about to do.
    if (!m_delegate->commitEditor(editor)) {
        editor->setFocus();
        return false;
    }
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void BrokenRecGrid::discardEditor()
{
    // Closes without commitEditor, so the typed text is dropped.
    if (QWidget* editor = m_delegate->openEditor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Brings the row in editing to an end and tells whether it may be left: true when there was
// nothing to save, an untouched new row was dropped or the post succeeded, false when a text or
// the row was refused.
bool BrokenRecGrid::finishRowEdit()
{
    if (!m_model)
        return true;
    // Comes before the look at the state, as the text still in the editor belongs to the row and
    // writing it may change the model's state.
    if (!commitOpenEditor())
        return false;
    if (m_model->state() == BrokenRecModel::State::Browse)
        return true;
    // A new row in which nothing was entered is dropped instead of being saved empty.
    if (m_model->state() == BrokenRecModel::State::Insert && !m_model->isModified()) {
        m_model->cancel();
        return true;
    }
    try {
        // Lives until the try block ends, so the waiting is over before a handler below opens its
        // error box.
        const ui::WaitPurpose saving(this, QStringLiteral("正在保存…"));
        m_model->post();
        return true;
    } catch (const EntryRefused& e) {
        // A refused entry is shown in its own words, while another Error goes through failure(),
        // which sees to the full stop.
        showError(e.message());
    } catch (const Error& e) {
        ui::prompter().failure(this, e);
    }
    setFocus();
    return false;
}

bool BrokenRecGrid::leaveCurrentRow()
{
    // The gate runs before the move, so this is still the row being left. If the model has started
    // a new row 5 while the cursor stands on row 4, finishing the edit now would cancel or post
    // row 5 before the user reaches it.
    const QModelIndex current = currentIndex();
    if (m_model && m_model->state() != BrokenRecModel::State::Browse &&
        m_model->editRow() != current.row())
        return commitOpenEditor();  // the row in editing is the one being entered
    return finishRowEdit();
}

bool BrokenRecGrid::requestAppend(int designIndex)
{
    // False when no one handles appending or the user already stands on an empty new row, so that
    // holding Down does not pile up empty rows. m_model must be set, which moveCursor has checked.
    if (!onAppendRequest)
        return false;
    const QModelIndex current = currentIndex();
    if (m_model->state() == BrokenRecModel::State::Insert && !m_model->isModified() &&
        current.isValid() && current.row() == m_model->editRow())
        return false;  // already on an untouched new row
    onAppendRequest(designIndex);
    return true;
}

QModelIndex BrokenRecGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // Only the user's own moves append (the view also moves the cursor by itself, e.g.
    // to find a first current cell when it gets the focus).
    if (m_userMove && m_model && m_model->isOpen() && !m_model->isReadOnly()) {
        const QModelIndex current = currentIndex();
        const int rows = m_model->rowCount();
        // An empty table counts as standing on the last row, so that the first record can be
        // started with the same keys.
        const bool onLastRow = rows == 0 || (current.isValid() && current.row() == rows - 1);
        const QHeaderView* header = horizontalHeader();
        if (cursorAction == MoveDown && onLastRow) {
            requestAppend(currentDesignColumn());
            // The append handler may have moved the current cell, so the answer is wherever it is
            // now, and the caller has no further move to make.
            return currentIndex();
        }
        // The end of the row is judged by the order on screen: the last visible position leads to
        // the leftmost column of a new row, whatever their design indexes are.
        if (cursorAction == MoveNext && onLastRow &&
            (rows == 0 || header->visualIndex(current.column()) == header->count() - 1)) {
            requestAppend(header->logicalIndex(0));
            return currentIndex();
        }
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void BrokenRecGrid::moveToNextCell(bool backwards)
{
    // Marks the move as the user's for moveCursor. The earlier value returns on every way out,
    // also when this is called from within keyPressEvent.
    const QScopedValueRollback userMove(m_userMove, true);
    const QModelIndex next = moveCursor(backwards ? MovePrevious : MoveNext, Qt::NoModifier);
    // A move to another row passes the row gate here and may be refused.
    if (next.isValid() && next != currentIndex())
        setCurrentIndex(next);
}

void BrokenRecGrid::keyPressEvent(QKeyEvent* event)
{
    const QScopedValueRollback userMove(m_userMove, true);
    // The owner's hook sees the key first and can use it up by answering true.
    if (onKeyDown && onKeyDown(*event)) {
        event->accept();
        return;
    }
    if (state() != EditingState && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Escape:
                // Esc works in two steps: in an open editor it drops the cell's text (the
                // delegate's filter), and pressed again it cancels the changes of the whole row.
                if (m_model && m_model->state() != BrokenRecModel::State::Browse) {
                    m_model->cancel();
                    event->accept();
                    return;
                }
                break;
            case Qt::Key_Enter:
            case Qt::Key_Return:
                moveToNextCell(false);
                event->accept();
                return;
            default:
                break;
        }
    }
    QTableView::keyPressEvent(event);
}

void BrokenRecGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex target = indexAt(event->position().toPoint());
    const QModelIndex current = currentIndex();
    // Asked before the base class sees the press, as that updates the selection separately from
    // the current cell and a refused move could leave the two apart. The event is used up, so the
    // click has no other effect.
    if (target.isValid() && current.isValid() && target.row() != current.row() &&
        !leaveCurrentRow()) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void BrokenRecGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The triangle has to leave the old row and appear at the new one.
    verticalHeader()->viewport()->update();
    // Moving up or down within a column is not reported; the first current cell is.
    if (current.isValid() && (!previous.isValid() || current.column() != previous.column()))
        emit columnEntered(current.column());
}

bool BrokenRecGrid::contains(const QWidget* w) const
{
    return w && (w == this || isAncestorOf(w));
}

void BrokenRecGrid::focusChangedInApp(QWidget* old, QWidget* now)
{
    // Only a move to another control of this window counts as leaving the grid; a
    // message box or another application does not.
    if (!m_model || !contains(old) || !now || contains(now) || now->window() != window())
        return;
    // Changes to an existing row stay pending when the focus leaves; just a new row needs a
    // decision here.
    if (m_model->state() != BrokenRecModel::State::Insert)
        return;
    // After a refusal the editor has taken the focus back, so the row stays as it is.
    if (!commitOpenEditor())
        return;
    // Checked after the commit, as the text just written may have made the new row a modified one,
    // which is kept. One still untouched is removed.
    if (m_model->state() == BrokenRecModel::State::Insert && !m_model->isModified())
        m_model->cancel();
}

}  // namespace tessavo::ui::records
