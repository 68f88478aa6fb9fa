/*
 * Ties the record grid, its dataset model, the button bar, the query controls and the break-code
 * list into one page with two modes: an input list that can be changed and a read-only list for a
 * time span. User actions arrive as signals and grid callbacks and end in calls on the model; the
 * model's signals then bring the default date and the buttons up to date. Actions that close or
 * reread the list, or add a row, first settle the row in editing through the grid. The constructor
 * only connects the parts; prepare() fills the pick lists and opens the first list.
 */
#include "ui/records/records_page.h"
#include "core/error.h"

#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProgressBar>
#include <QSignalBlocker>

#include "core/app_config.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "records/column_order.h"
#include "records/shared_settings.h"
#include "records/unsaved_row.h"
#include "records/xlsx_export.h"
#include "ui/busy_cursor.h"
#include "ui/date_time_width.h"
#include "ui/prompter.h"
#include "ui/records/broken_code_editor.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/window_wait.h"
#include "ui_records_page.h"

namespace tessavo::ui::records {

namespace {

// The titles by which the five position columns are found, in this order.
const char* const kPositionTitles[] = {"兔子嘴", "皮压辊", "铝筒管", "氨纶导丝钩", "人工打断"};

}  // namespace

RecordsPage::RecordsPage(db::TfmDM& dm, TAppConfig& config, QProgressBar& pb, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::RecordsPage>()),
      m_dm(dm),
      m_config(config),
      m_pb(pb),
      m_model(new BrokenRecModel(dm, this)),
      m_codes(dm),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    ui->setupUi(this);
    BrokenRecGrid& g = grid();
    g.setRecordModel(m_model);

    // The context is built anew for each entry, so a text is read with the default date, machine
    // list and break codes of that moment.
    m_model->setTextIn([this](BrokenRecord& record, Field field, const QString& text) {
        BrokenRecFieldSetText(record, field, text, entryContext());
    });
    m_model->setBeforePost([this](const BrokenRecord& record) { qryBrokenRecBeforePost(record); });
    connect(m_model, &BrokenRecModel::afterOpen, this, &RecordsPage::qryBrokenRecAfterOpen);
    connect(m_model, &BrokenRecModel::beforeClose, this, &RecordsPage::qryBrokenRecBeforeClose);
    connect(m_model, &BrokenRecModel::afterPost, this, &RecordsPage::setDefaultDateFromRow);
    // The deleted row's number is of no use any more; -1 makes setDefaultDateFromRow take the
    // grid's current row instead.
    connect(m_model, &BrokenRecModel::afterDelete, this,
            [this](int) { setDefaultDateFromRow(-1); });
    // The buttons depend on the dataset state and on whether there are rows, so inserted and
    // removed rows have to update them as well.
    connect(m_model, &BrokenRecModel::stateChanged, this, &RecordsPage::updateNavigator);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RecordsPage::updateNavigator);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RecordsPage::updateNavigator);

    g.onKeyDown = [this](QKeyEvent& e) { return dgBrokenRecKeyDown(e); };
    g.onAppendRequest = [this](int designIndex) { guarded([&] { appendNewRow(designIndex); }); };
    connect(&g, &BrokenRecGrid::columnEntered, this, &RecordsPage::dgBrokenRecColEnter);

    // Either radio button runs the mode change; the one that becomes selected does.
    for (QRadioButton* rb : {ui->rbInputMode, ui->rbQueryMode}) {
        connect(rb, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                guarded([this] { ModeChange(); });
        });
    }
    connect(ui->sbtQueryBrokenRec, &QToolButton::clicked, this,
            [this] { guarded([this] { sbtQueryBrokenRecClick(); }); });
    connect(ui->sbtExportBrokenRec, &QToolButton::clicked, this,
            &RecordsPage::sbtExportBrokenRecClick);
    connect(ui->SpeedButton3, &QToolButton::clicked, this, &RecordsPage::SpeedButton3Click);
    connect(ui->dbnBrokenRec, &BrokenRecNavigator::clicked, this, &RecordsPage::dbnBrokenRecClick);
    connect(ui->tbxBrokenCode, &QToolButton::toggled, this,
            [this](bool down) { guarded([&] { tbxBrokenCodeChange(down); }); });
    ui->gbxBrokenCode->setStorage({[this] { return m_codes.load(); },
                                   [this](const QStringList& lines) { m_codes.save(lines); }});
    connect(ui->gbxBrokenCode, &ui::BrokenCodeEditor::saved, this, &RecordsPage::setCodePickLists);
    ui->dtpQryT1->installEventFilter(this);
    for (QDateTimeEdit* edit :
         {static_cast<QDateTimeEdit*>(ui->dtpDefaultDate), ui->dtpQryT0, ui->dtpQryT1})
        ui::keepDateTimeEditWide(edit);

    // Window creation: the break-code list after the toggle (up).
    ui->gbxBrokenCode->setVisible(ui->tbxBrokenCode->isChecked());
    updateNavigator();
}

// Defined here because destroying the form needs the complete Ui::RecordsPage type, which
// ui_records_page.h supplies.
RecordsPage::~RecordsPage() = default;

BrokenRecGrid& RecordsPage::grid() const
{
    return *ui->dgBrokenRec;
}

// Runs a user action and turns its exceptions into message boxes. Slots and grid callbacks need
// this because Qt does not support exceptions passing through its event handling. Error is caught
// first so that showError can tell a refused entry from a real failure.
template <typename Fn>
void RecordsPage::guarded(Fn&& body)
{
    try {
        body();
    } catch (const Error& e) {
        showError(e);
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
}

void RecordsPage::showError(const Error& error)
{
    // A refused entry shows its message as it is; other errors as the error box does.
    if (dynamic_cast<const EntryRefused*>(&error))
        ui::prompter().error(this, error.message());
    else
        ui::prompter().failure(this, error);
}

// --- preparation -------------------------------------------------------------------------

void RecordsPage::prepare(const QDateTime& now)
{
    // The defaults cover the day before: prepared on the 10th, the default date is the 9th and the
    // query span runs from the 9th 08:00 to the 10th 08:00.
    const QDate yesterday = now.date().addDays(-1);
    ui->dtpDefaultDate->setDate(yesterday);
    FNewRecTime = toWall(yesterday, QTime(0, 0));
    FNewRecMachine.clear();

    const QDateTime t0(yesterday, QTime(8, 0));
    ui->dtpQryT0->setDateTime(t0);
    ui->dtpQryT1->setDateTime(t0.addDays(1));

    FMachineList = tessavo::records::GetMachineList(m_dm);
    grid().setPickList(ColumnByTitle(QStringLiteral("机台号")), FMachineList);

    ui->gbxBrokenCode->reload();
    setCodePickLists(brokenCodeLines());

    // Checked before the list opens; a row found not stored waits in m_unsavedToRestore, since it
    // can be put back only into an open list.
    settleUnsavedRow();
    {
        // Selecting the input mode runs the mode change; here its errors end the preparation.
        const QSignalBlocker blockInput(ui->rbInputMode);
        const QSignalBlocker blockQuery(ui->rbQueryMode);
        ui->rbInputMode->setChecked(true);
    }
    // Called directly, outside guarded(), so that a failed read reaches the caller of prepare().
    ModeChange();

    BrokenRecGrid& g = grid();
    // The header is 1.6 rows high. Multiplying first keeps this exact enough in integers: a row of
    // 25 gives 400 / 10 = 40, while 16 / 10 first would give 1 and a header of only 25.
    g.horizontalHeader()->setFixedHeight(g.verticalHeader()->defaultSectionSize() * 16 / 10);
    // columnEntered reports changes of column only, so the hint for the starting column is set by
    // hand.
    dgBrokenRecColEnter(g.currentDesignColumn());
    if (m_unsavedToRestore) {
        // The exchange empties the member before the row is used, so a later prepare() does not
        // restore the same row twice.
        const UnsavedRow row = *std::exchange(m_unsavedToRestore, std::nullopt);
        if (m_model->restoreUnsavedRow(row)) {
            // A restored new row stands at the end of the list; a changed row is wherever the
            // model found it. Both are only in editing again and are stored when the user leaves
            // them.
            goToRow(row.inserting ? m_model->recordCount() - 1 : m_model->editRow());
            ui::prompter().information(
                this, QStringLiteral("上次关闭程序时正在保存的一行没有保存，已放回表格中（%1）。"
                                     "检查后离开这一行即可保存。")
                          .arg(recordSummary(row.values)));
        } else {
            ui::prompter().information(
                this, QStringLiteral("上次关闭程序时正在修改的一行没有保存，它不在当前列表中，"
                                     "请重新输入：%1")
                          .arg(recordSummary(row.values)));
        }
    }
}

// Lists the fields that have a text as "title text", joined by commas, so that a user can retype a
// lost row from the message. Line breaks within titles are taken out. Both texts go into one arg()
// call, which replaces in a single pass: a "%2" inside the first would not be taken for a
// placeholder.
QString RecordsPage::recordSummary(const BrokenRecord& record)
{
    QStringList parts;
    for (int i = 0; i < kFieldCount; ++i)
        if (const QString text = record.text(fieldAt(i)); !text.isEmpty())
            parts << QStringLiteral("%1 %2").arg(fieldTitle(fieldAt(i)).remove(QLatin1Char('\n')),
                                                 text);
    return parts.join(QStringLiteral("，"));
}

// Finds out what became of a row whose saving was cut off when the program last closed. The model
// answers stored, not stored or unknown: the first and last only need a message, while a row not
// stored is kept for prepare() to put back.
void RecordsPage::settleUnsavedRow()
{
    const QString path = m_unsavedRowFile.isEmpty() ? unsavedRowFile() : m_unsavedRowFile;
    std::optional<UnsavedRow> row;
    try {
        row = readUnsavedRow(path);
    } catch (const Error& e) {
        ui::prompter().failure(this, e);
        // A file that cannot be read now would fail again at each start, so it is removed after
        // the message.
        QFile::remove(path);
        return;
    }
    if (!row)
        return;
    BrokenRecModel::Settled how;
    try {
        const ui::WaitPurpose checking(this, QStringLiteral("正在查对上次没有保存完的一行…"));
        how = m_model->settleUnsavedRow(*row);
    } catch (const Error& e) {
        // The file stays: the next start looks again.
        ui::prompter().failure(
            this, QStringLiteral("无法查对上次关闭程序时正在保存的一行（%1），下次启动时再查对：%2")
                      .arg(recordSummary(row->values), e.message()));
        return;
    }
    // Every answer settles the question, so the next start must not ask about this row again.
    QFile::remove(path);
    switch (how) {
        case BrokenRecModel::Settled::Stored:
            ui::prompter().information(
                this, QStringLiteral("上次关闭程序时正在保存的一行已经保存（%1）。")
                          .arg(recordSummary(row->values)));
            break;
        case BrokenRecModel::Settled::NotStored:
            m_unsavedToRestore = row;  // once the list is open
            break;
        case BrokenRecModel::Settled::Unknown:
            ui::prompter().information(
                this, QStringLiteral("上次关闭程序时正在修改的一行已被其他用户修改，修改没有保存，"
                                     "请核对后重新输入：%1")
                          .arg(recordSummary(row->values)));
            break;
    }
}

// True only while a write is running for a new or changed row; a write in the Browse state does
// not count.
bool RecordsPage::isStoringRow() const
{
    return m_model->isWriting() && m_model->state() != BrokenRecModel::State::Browse;
}

void RecordsPage::keepRowForNextStart()
{
    // Goes to the same path settleUnsavedRow() reads. Without an unsaved row nothing is written,
    // and a file already there is left as it is.
    if (const std::optional<UnsavedRow> row = m_model->unsavedRow())
        writeUnsavedRow(m_unsavedRowFile.isEmpty() ? unsavedRowFile() : m_unsavedRowFile, *row);
}

// --- dataset -----------------------------------------------------------------------------

void RecordsPage::ModeChange()
{
    // A changed row is stored before the list closes; when that is refused the page
    // stays in the mode the list is open in.
    if (!storeRowInEditing()) {
        restoreModeButtons();
        return;
    }
    if (m_model->isOpen())
        m_model->close();
    if (ui->rbInputMode->isChecked()) {
        m_model->setReadOnly(false);
        ui->dtpDefaultDate->setEnabled(true);
        ui->pnQueryBrokenRecCtrls->setEnabled(false);
        {
            // The inner block ends the waiting notice as soon as the rows are read, before the
            // cursor moves and the grid takes the focus.
            const ui::WaitPurpose reading(&grid(), QStringLiteral("正在读取…"));
            m_model->openInput();
        }
        goToRow(m_model->recordCount() - 1);
        grid().setFocus();
    } else if (ui->rbQueryMode->isChecked()) {
        m_model->setReadOnly(true);
        ui->dtpDefaultDate->setEnabled(false);
        ui->pnQueryBrokenRecCtrls->setEnabled(true);
        // The click runs sbtQueryBrokenRecClick() at once, inside its own guard: a failed query
        // shows its message there, and this method still goes on to update the buttons.
        ui->sbtQueryBrokenRec->click();
    }
    updateNavigator();
}

void RecordsPage::restoreModeButtons()
{
    // A closed list has no mode to return to, so the buttons stay as the user set them.
    if (!m_model->isOpen())
        return;
    // Without the blockers the check below would run ModeChange() again, which would try once more
    // to store the row just refused.
    const QSignalBlocker blockInput(ui->rbInputMode);
    const QSignalBlocker blockQuery(ui->rbQueryMode);
    (m_model->isReadOnly() ? ui->rbQueryMode : ui->rbInputMode)->setChecked(true);
}

bool RecordsPage::storeRowInEditing()
{
    return grid().finishRowEdit();
}

void RecordsPage::discardRowInEditing()
{
    // The editor goes first, so that no open cell is left to write its text into a row that has
    // already been taken back.
    grid().discardEditor();
    m_model->cancel();
}

// True lets the page close. Storing is tried first, and only a refusal leads to the question;
// answering no leaves the row in editing so the user can correct it.
bool RecordsPage::CloseQuery()
{
    if (storeRowInEditing())
        return true;
    if (!ui::prompter().confirm(this, QStringLiteral("当前行的修改没有保存，要放弃修改并关闭吗？")))
        return false;
    discardRowInEditing();
    return true;
}

void RecordsPage::sbtQueryBrokenRecClick()
{
    // Closing the list would lose a row in editing, so a refusal ends the query here with the old
    // list still open.
    if (!storeRowInEditing())
        return;
    if (m_model->isOpen())
        m_model->close();
    const ui::WaitPurpose reading(&grid(), QStringLiteral("正在读取…"));
    m_model->openSpan(toWall(ui->dtpQryT0->dateTime()), toWall(ui->dtpQryT1->dateTime()));
}

void RecordsPage::qryBrokenRecAfterOpen()
{
    // The read has been committed by the dataset; the default date follows the rows.
    setDefaultDateFromRow(0);
    // In an empty list this is -1: goToRow() ignores it and the default date keeps its value.
    // Otherwise the last row's date replaces the first row's, which stands only when the last row
    // has no time.
    const int last = m_model->recordCount() - 1;
    goToRow(last);
    if (last >= 0) {
        if (const auto t = m_model->record(last).time())
            ui->dtpDefaultDate->setDate(wallDate(*t));
    }
    ui->sbtExportBrokenRec->setEnabled(true);
    updateNavigator();
}

void RecordsPage::qryBrokenRecBeforeClose()
{
    ui->sbtExportBrokenRec->setEnabled(false);
}

// Sets the default date to the date of the given row. A number outside the list, such as -1, means
// the grid's current row. With no rows, no current row or no time in the row, the date stays
// unchanged.
void RecordsPage::setDefaultDateFromRow(int row)
{
    if (m_model->recordCount() == 0)
        return;
    if (row < 0 || row >= m_model->recordCount())
        row = grid().currentIndex().isValid() ? grid().currentIndex().row() : -1;
    if (row < 0)
        return;
    if (const auto t = m_model->record(row).time())
        ui->dtpDefaultDate->setDate(wallDate(*t));
}

// Prepares the time and machine number of the next new row: those of the last record, or midnight
// of the default date and no machine when the list is empty. It must run before the row is
// appended, because afterwards the last record would be the new row itself.
void RecordsPage::qryBrokenRecBeforeInsert()
{
    const int count = m_model->recordCount();
    if (count == 0) {
        FNewRecTime = toWall(ui->dtpDefaultDate->date(), QTime(0, 0));
        FNewRecMachine.clear();
    } else {
        const BrokenRecord& last = m_model->record(count - 1);
        FNewRecTime = last.time();
        FNewRecMachine = last.value(Field::Machine).value_or(QString());
    }
}

// Fills only the time and the machine number, from the values qryBrokenRecBeforeInsert() left, so
// that method has to run first.
BrokenRecord RecordsPage::qryBrokenRecNewRecord() const
{
    BrokenRecord record;
    record.setTime(FNewRecTime);
    record.setValue(Field::Machine, FNewRecMachine);
    return record;
}

EntryContext RecordsPage::entryContext() const
{
    return EntryContext{ui->dtpDefaultDate->date(), FMachineList, brokenCodeLines(), QLocale(),
                        m_clock().date()};
}

// Refuses a row by throwing: the exception leaves the model's post() before the row is written and
// carries the message to the user. The columns are handed over in display order with their
// visibility, pick list and shown text, so the check works on the grid as the user has arranged
// it.
void RecordsPage::qryBrokenRecBeforePost(const BrokenRecord& record) const
{
    std::vector<CheckedColumn> columns;
    const BrokenRecGrid& g = grid();
    for (const int designIndex : g.displayOrder()) {
        const Field f = fieldAt(designIndex);
        columns.push_back(CheckedColumn{fieldTitle(f), !g.isColumnHidden(designIndex),
                                        g.pickList(designIndex), BrokenRecFieldGetText(record, f)});
    }
    if (const auto message = recordCheckMessage(record, columns))
        throw EntryRefused(*message);
}

// --- grid and navigator ------------------------------------------------------------------

void RecordsPage::goToRow(int row)
{
    BrokenRecGrid& g = grid();
    // Callers rely on this check instead of testing the ends themselves: the last row of an empty
    // list is 0 - 1 = -1, and the row before the first is -1 too.
    if (row < 0 || row >= m_model->recordCount())
        return;
    g.setCurrentIndex(m_model->index(row, g.currentDesignColumn()));
    // Scrolls to the current index, not the wanted one, because the grid may refuse to leave a row
    // that cannot be stored.
    g.scrollTo(g.currentIndex());
}

void RecordsPage::appendNewRow(int designIndex)
{
    BrokenRecGrid& g = grid();
    // Comes first so that the new row takes over the last row as stored. It also drops an
    // unchanged new row, so asking twice for a new row does not pile up empty ones.
    if (!g.finishRowEdit())
        return;
    if (m_model->isReadOnly())
        throw Error(QStringLiteral("查询模式下不能新增记录"));
    qryBrokenRecBeforeInsert();
    const int row = m_model->append(qryBrokenRecNewRecord());
    g.setCurrentIndex(m_model->index(row, designIndex));
    g.scrollTo(g.currentIndex());
    g.setFocus();
}

void RecordsPage::deleteCurrentRow()
{
    BrokenRecGrid& g = grid();
    const QModelIndex current = g.currentIndex();
    if (!m_model->isOpen() || !current.isValid())
        return;
    if (m_model->isReadOnly())
        throw Error(QStringLiteral("查询模式下不能删除记录"));
    // Asked before the editor is closed, so answering no leaves a half-typed cell as it was.
    if (!ui::prompter().confirm(this, QStringLiteral("确定要删除当前行吗？")))
        return;
    // Dropped, not written: a text that would be refused must not stand in the way of deleting its
    // row.
    g.discardEditor();
    {
        const ui::WaitPurpose deleting(&g, QStringLiteral("正在删除…"));
        m_model->deleteRecord(current.row());
    }
    g.setFocus();
}

void RecordsPage::postCurrentRow()
{
    BrokenRecGrid& g = grid();
    // Must come before the state is looked at, since writing the cell may be what puts the row in
    // editing. A refused text ends the save here.
    if (!g.commitOpenEditor())
        return;
    if (m_model->state() == BrokenRecModel::State::Browse)
        return;
    const ui::WaitPurpose saving(&g, QStringLiteral("正在保存…"));
    m_model->post();
}

void RecordsPage::refreshList()
{
    BrokenRecGrid& g = grid();
    // A refresh reads the rows again: a changed row is stored first, or dropped only when
    // the user says so after seeing why it could not be stored.
    if (!storeRowInEditing()) {
        if (!ui::prompter().confirm(
                this, QStringLiteral("当前行的修改没有保存，要放弃修改并刷新列表吗？")))
            return;
        discardRowInEditing();
    }
    // Only the numbers are used after the refresh; a plain QModelIndex must not be used to reach
    // the model once its rows have been read again.
    const QModelIndex current = g.currentIndex();
    const int column = g.currentDesignColumn();
    {
        const ui::WaitPurpose reading(&g, QStringLiteral("正在读取…"));
        m_model->refresh();
    }
    // Keeps the row number where possible, else takes the last row: from row 7 with 5 rows left,
    // min(7, 4) = 4. An empty list gives -1 and no cell is made current.
    const int row = std::min(current.isValid() ? current.row() : 0, m_model->recordCount() - 1);
    if (row >= 0)
        g.setCurrentIndex(m_model->index(row, column));
    setDefaultDateFromRow(row);
}

void RecordsPage::dbnBrokenRecClick(BrokenRecNavigator::Button button)
{
    guarded([&] {
        BrokenRecGrid& g = grid();
        switch (button) {
            case BrokenRecNavigator::First:
                goToRow(0);
                break;
            case BrokenRecNavigator::Last:
                goToRow(m_model->recordCount() - 1);
                break;
            case BrokenRecNavigator::Prior:
                goToRow(g.currentIndex().row() - 1);
                break;
            // Without a current cell row() is -1, so this goes to row 0, while the step back gives
            // -2 and does nothing.
            case BrokenRecNavigator::Next:
                goToRow(g.currentIndex().row() + 1);
                break;
            case BrokenRecNavigator::Insert:
                // The navigator appends instead of inserting.
                appendNewRow(g.currentDesignColumn());
                break;
            case BrokenRecNavigator::Delete:
                deleteCurrentRow();
                break;
            case BrokenRecNavigator::Edit:
                if (g.currentIndex().isValid())
                    g.edit(g.currentIndex());
                break;
            case BrokenRecNavigator::Post:
                postCurrentRow();
                break;
            case BrokenRecNavigator::Cancel:
                g.discardEditor();
                m_model->cancel();
                break;
            case BrokenRecNavigator::Refresh:
                refreshList();
                break;
            // Not a button, only the size of the array; the case keeps the switch complete over
            // the enum.
            case BrokenRecNavigator::Count:
                break;
        }
        g.setFocus();
    });
}

// Sets each button from the state of the model. An empty input list allows only a new row and a
// refresh; a query list allows moving and refreshing; saving and cancelling also need a row in
// editing; a closed list disables everything.
void RecordsPage::updateNavigator()
{
    BrokenRecNavigator& n = *ui->dbnBrokenRec;
    const bool open = m_model->isOpen();
    const bool hasRows = open && m_model->recordCount() > 0;
    const bool writable = open && !m_model->isReadOnly();
    const bool editing = m_model->state() != BrokenRecModel::State::Browse;
    for (auto b : {BrokenRecNavigator::First, BrokenRecNavigator::Prior, BrokenRecNavigator::Next,
                   BrokenRecNavigator::Last})
        n.setButtonEnabled(b, hasRows);
    n.setButtonEnabled(BrokenRecNavigator::Insert, writable);
    n.setButtonEnabled(BrokenRecNavigator::Delete, writable && hasRows);
    n.setButtonEnabled(BrokenRecNavigator::Edit, writable && hasRows);
    n.setButtonEnabled(BrokenRecNavigator::Post, writable && editing);
    n.setButtonEnabled(BrokenRecNavigator::Cancel, writable && editing);
    n.setButtonEnabled(BrokenRecNavigator::Refresh, open);
}

// Handles Insert for a new row and Ctrl+Delete for deleting one. Modifiers are compared exactly,
// so Shift+Insert or a plain Delete goes on to the grid. The answer is true even when the action
// was refused, since the key has been used and must not act a second time.
bool RecordsPage::dgBrokenRecKeyDown(QKeyEvent& event)
{
    if (event.key() == Qt::Key_Insert && event.modifiers() == Qt::NoModifier) {
        guarded([this] { appendNewRow(grid().currentDesignColumn()); });
        return true;
    }
    if (event.key() == Qt::Key_Delete && event.modifiers() == Qt::ControlModifier) {
        guarded([this] { deleteCurrentRow(); });
        return true;
    }
    return false;
}

void RecordsPage::dgBrokenRecColEnter(int designIndex)
{
    QString hint;
    switch (fieldAt(designIndex)) {
        case Field::RecTime:
            hint = QStringLiteral(
                "输入时间时，可以直接输入4位数字，前2位表示小时，后2位表示分钟。日期使用默认日期");
            break;
        case Field::Spindle:
            hint =
                QStringLiteral("输入锭位号时，节号和节内锭位编号可以不输前面的0，字母大小写均可");
            break;
        default:
            hint = QStringLiteral("可以用鼠标左键点住表格标题，然后左右拖动来改变表格列的顺序");
            break;
    }
    ui->sb->showMessage(hint);
}

bool RecordsPage::eventFilter(QObject* watched, QEvent* event)
{
    // dtpQryT1KeyPress: Enter runs the query and puts the focus in the grid.
    if (watched == ui->dtpQryT1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the key of the main block and Enter that of the number pad. The click runs the
        // query before it returns, so the focus moves after the rows are read, and true keeps the
        // key from the date editor.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->sbtQueryBrokenRec->click();
            grid().setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int RecordsPage::ColumnByTitle(const QString& text) const
{
    return grid().ColumnByTitle(text);
}

// --- column order ------------------------------------------------------------------------

void RecordsPage::LoadColumnOrder()
{
    grid().setDisplayOrder(
        columnOrderFromText(m_config.GetValue(QString::fromUtf8(kColumnOrderKey)), kFieldCount));
}

void RecordsPage::SaveColumnOrder()
{
    // The order is stored as design indexes, which stay the same when columns are moved;
    // LoadColumnOrder() reads the same key.
    m_config.SetValue(QString::fromUtf8(kColumnOrderKey), columnOrderToText(grid().displayOrder()));
}

void RecordsPage::SpeedButton3Click()
{
    // Changes only the grid; the stored order follows when SaveColumnOrder() runs.
    grid().setDisplayOrder(designOrder(kFieldCount));
}

// --- break-code list ---------------------------------------------------------------------

QStringList RecordsPage::brokenCodeLines() const
{
    return ui->gbxBrokenCode->lines();
}

ui::BrokenCodeEditor& RecordsPage::brokenCodeEditor() const
{
    return *ui->gbxBrokenCode;
}

void RecordsPage::setCodePickLists(const QStringList& lines)
{
    // All five columns share one list. They are found by a part of their title, first match in
    // display order, so each text must fit one column only and has to be changed together with the
    // grid's titles.
    for (const char* title : kPositionTitles)
        grid().setPickList(ColumnByTitle(QString::fromUtf8(title)), lines);
}

void RecordsPage::tbxBrokenCodeChange(bool down)
{
    ui->gbxBrokenCode->setVisible(down);
    // Reloads each time the list is shown, so it starts from the stored lines and not from edits
    // left behind when it was hidden.
    if (down)
        ui->gbxBrokenCode->reload();
}

// --- export ------------------------------------------------------------------------------

void RecordsPage::sbtExportBrokenRecClick()
{
    if (!m_model->isOpen() || m_model->recordCount() == 0) {
        ui::prompter().information(this, QStringLiteral("没有数据需要导出"));
        return;
    }
    BrokenRecGrid& g = grid();
    // Going through the rows stores a row in editing first, as moving in the grid does.
    if (!g.finishRowEdit())
        return;
    // Checked again because finishRowEdit() may have dropped an unchanged new row: if that was the
    // only one, the count has gone from 1 to 0. This also keeps the bar's maximum above 0, as a
    // QProgressBar with the range 0 to 0 shows a busy indicator.
    if (m_model->recordCount() == 0) {
        ui::prompter().information(this, QStringLiteral("没有数据需要导出"));
        return;
    }
    const QString proposed = QStringLiteral("包覆生产人工巡检断线记录-%1.xlsx")
                                 .arg(m_clock().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString path =
        ui::prompter().saveFileName(this, QStringLiteral("保存断线记录到"), proposed,
                                    QStringLiteral("电子表格文件(*.xlsx)"), QStringLiteral("xlsx"));
    if (path.isEmpty())
        return;

    std::vector<ExportRow> rows;
    rows.reserve(static_cast<size_t>(m_model->recordCount()));
    for (int r = 0; r < m_model->recordCount(); ++r)
        rows.push_back(exportRowOf(m_model->record(r)));

    const ui::BusyCursor busy;
    g.setUpdatesEnabled(false);
    // Caught here so that the lines below run after a failure too; otherwise the grid would stay
    // frozen with updates off and the bar would stop halfway.
    try {
        m_pb.setMaximum(static_cast<int>(rows.size()));
        m_pb.setValue(0);
        // The workbook gets its columns in the order shown in the grid.
        writeBrokenRecWorkbook(path, g.displayOrder(), rows, [this](int done) {
            m_pb.setValue(done);
            // Painted at once, because update() would only queue a paint event that waits until
            // the writing is over.
            m_pb.repaint();
        });
        ui::prompter().openDocument(path);
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
    m_pb.setMaximum(100);
    m_pb.setValue(0);
    g.setUpdatesEnabled(true);
    goToRow(0);
}

}  // namespace tessavo::ui::records
