#pragma once

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>
#include <functional>
#include <vector>

#include "records/broken_record.h"

class QComboBox;

namespace tessavo::records {
class BrokenRecModel;
}  // namespace tessavo::records

namespace tessavo::ui::records {

// The records engine's names, as the page's own.
using namespace tessavo::records;

class BrokenRecGrid;

// Cell editors of the record grid: a drop-down list that also takes typing for the
// machine number and the position columns (人工打断 only while its list is not empty),
// a text box for the others. A cell is written only when its text was changed; Enter
// and Tab write it and move on, or keep the editor open when the text is refused.
class BrokenRecDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BrokenRecDelegate(BrokenRecGrid& grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // Writes the editor's text into its cell if it was changed; false when refused.
    bool commitEditor(QWidget* editor) const;
    QWidget* openEditor() const { return m_openEditor; }
    static QString editorText(const QWidget* editor);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // A drop-down list of a position column selects the line of the cell's code.
    void dgBrokenRecSelectEditor(QComboBox& editor, int designIndex, const QString& text) const;

    BrokenRecGrid& m_grid;
    mutable QPointer<QWidget> m_openEditor;
    mutable QPersistentModelIndex m_editorIndex;
};

// Asks the grid before the current row changes, so that a row in editing is stored (or
// an unchanged new row dropped) first; a refusal keeps the current row.
class RowGateSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    using Gate = std::function<bool()>;
    RowGateSelectionModel(QAbstractItemModel* model, Gate gate, QObject* parent)
        : QItemSelectionModel(model, parent), m_gate(std::move(gate))
    {
    }
    void setCurrentIndex(const QModelIndex& index,
                         QItemSelectionModel::SelectionFlags command) override;

private:
    Gate m_gate;
    bool m_inGate = false;
};

// The row header: marks the current row, a new row (*) and a changed row (I).
class RowIndicatorHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit RowIndicatorHeader(QTableView& view);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QTableView& m_view;
};

// The record grid (a data-aware grid over BrokenRecModel): movable columns whose design
// index is the model column, drop-down lists per column, keyboard-first editing.
class BrokenRecGrid : public QTableView {
    Q_OBJECT
public:
    explicit BrokenRecGrid(QWidget* parent = nullptr);
    ~BrokenRecGrid() override;

    void setRecordModel(BrokenRecModel* model);
    BrokenRecModel* recordModel() const;

    QStringList pickList(int designIndex) const { return m_pickLists.at(designIndex); }
    void setPickList(int designIndex, const QStringList& items);
    bool usesDropDown(int designIndex) const;

    // Design indexes in display order, first displayed column first.
    std::vector<int> displayOrder() const;
    void setDisplayOrder(const std::vector<int>& order);
    // The first column, in display order, whose title contains the text.
    int ColumnByTitle(const QString& text) const;
    int currentDesignColumn() const;

    // Leaves the edit of the current row: writes an open cell editor, stores a changed
    // row, drops an unchanged new row. False (after the error box) when that was refused;
    // the row then stays in editing and the grid has the focus.
    bool finishRowEdit();
    // finishRowEdit for the current row, unless the row in editing is another one (a
    // new row that is about to become current).
    bool leaveCurrentRow();
    // The open cell editor, if any.
    QWidget* cellEditor() const { return m_delegate->openEditor(); }
    // Closes an open cell editor without writing it.
    void discardEditor();
    // Writes an open cell editor; false when its text was refused.
    bool commitOpenEditor();
    // Makes the next (or previous) cell current, as Tab does.
    void moveToNextCell(bool backwards);

    // dgBrokenRecKeyDown: answers true when it handled the key.
    std::function<bool(QKeyEvent&)> onKeyDown;
    // A new row is wanted at the end (Down or Tab from the last row); the argument is
    // the design column that should become current.
    std::function<void(int designIndex)> onAppendRequest;

signals:
    // The current column changed (dgBrokenRecColEnter); the design index of the column.
    void columnEntered(int designIndex);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void showError(const QString& message);
    void focusChangedInApp(QWidget* old, QWidget* now);
    bool contains(const QWidget* w) const;
    bool requestAppend(int designIndex);

    QPointer<BrokenRecModel> m_model;  // owned by the page, which may release it first
    BrokenRecDelegate* m_delegate;
    std::array<QStringList, kFieldCount> m_pickLists;
    bool m_userMove = false;
};

}  // namespace tessavo::ui::records
