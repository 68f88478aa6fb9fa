#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/wall_time.h"
#include "records/broken_code_list.h"
#include "records/broken_record.h"
#include "records/unsaved_row.h"
#include "ui/records/db_navigator.h"

namespace tessavo {
class TAppConfig;
namespace db {
class TfmDM;
}
namespace ui {
class BrokenCodeEditor;
}
}  // namespace tessavo
class QProgressBar;
class QKeyEvent;

namespace Ui {
class RecordsPage;
}

namespace tessavo::records {
class BrokenRecModel;
}  // namespace tessavo::records

namespace tessavo::ui::records {

// The records engine's names, as the page's own.
using namespace tessavo::records;

class BrokenRecGrid;

// The first page "查看/录入断线记录": the record grid over yt_broken_rec in input or
// query mode, the break-code list beside it, the column order and the export.
class RecordsPage : public QWidget {
    Q_OBJECT
public:
    RecordsPage(db::TfmDM& dm, TAppConfig& config, QProgressBar& pb, QWidget* parent = nullptr);
    // Touches neither the database nor the configuration.
    ~RecordsPage() override;

    // First activation of the main window; now is the current local time. An error
    // skips the remaining steps and reaches the caller (the main window shows it).
    void prepare(const QDateTime& now);
    // Main window created / destroyed: the stored grid column order (configuration only).
    void LoadColumnOrder();
    void SaveColumnOrder();

    // The ways out of the list (mode change, query, refresh, another page, closing)
    // store a changed row first, as leaving it in the grid does. False after the error
    // box when the store was refused; the row then stays in editing with its values.
    bool storeRowInEditing();
    // Closing: stores a changed row; when that is refused, asks whether to drop it.
    // False when the user keeps the row (the window stays open).
    bool CloseQuery();
    // A row is being stored now (the program waits for the server's answer).
    bool isStoringRow() const;
    // The program is closed while a row is being stored: the row goes to the file of
    // unsaved rows, which the next start looks up (prepare).
    void keepRowForNextStart();
    // The file of an unsaved row (tests set their own).
    void setUnsavedRowFile(const QString& path) { m_unsavedRowFile = path; }

    // The clock of the export's proposed file name and of the century of two-digit years.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Handlers, also driven by tests.
    void ModeChange();
    void sbtQueryBrokenRecClick();
    void sbtExportBrokenRecClick();
    void SpeedButton3Click();
    void dbnBrokenRecClick(BrokenRecNavigator::Button button);
    void tbxBrokenCodeChange(bool down);
    // The design index of the first column (display order) whose title contains text;
    // throws "列标题不存在：%s".
    int ColumnByTitle(const QString& text) const;

    Ui::RecordsPage& form() const { return *ui; }
    BrokenRecGrid& grid() const;
    BrokenRecModel& qryBrokenRec() const { return *m_model; }
    const QStringList& machineList() const { return FMachineList; }
    std::optional<WallSeconds> newRecTime() const { return FNewRecTime; }
    const QString& newRecMachine() const { return FNewRecMachine; }
    // The lines of the break-code list as they stand (an unsaved edit included).
    QStringList brokenCodeLines() const;
    ui::BrokenCodeEditor& brokenCodeEditor() const;

private:
    // An unsaved row of the last run is looked up, and put back when it was not stored.
    void settleUnsavedRow();
    static QString recordSummary(const BrokenRecord& record);
    void qryBrokenRecAfterOpen();
    void qryBrokenRecBeforeClose();
    void qryBrokenRecBeforeInsert();
    BrokenRecord qryBrokenRecNewRecord() const;
    void qryBrokenRecBeforePost(const BrokenRecord& record) const;
    // Sets the default date (dtpDefaultDate) to the date of the row's record (the current
    // row's for -1 or a row out of range); nothing without rows or a time.
    void setDefaultDateFromRow(int row);
    bool dgBrokenRecKeyDown(QKeyEvent& event);
    void dgBrokenRecColEnter(int designIndex);
    bool eventFilter(QObject* watched, QEvent* event) override;

    void appendNewRow(int designIndex);
    void deleteCurrentRow();
    void postCurrentRow();
    void refreshList();
    void discardRowInEditing();
    // The mode buttons back on the mode that the list is open in.
    void restoreModeButtons();
    void goToRow(int row);
    void updateNavigator();
    // The break codes as the drop-down lists of the five position columns.
    void setCodePickLists(const QStringList& lines);
    EntryContext entryContext() const;
    void showError(const Error& error);
    // Runs a handler, showing any error in the error box.
    template <typename Fn>
    void guarded(Fn&& body);

    std::unique_ptr<Ui::RecordsPage> ui;
    db::TfmDM& m_dm;
    TAppConfig& m_config;
    QProgressBar& m_pb;
    BrokenRecModel* m_model;
    BrokenCodeList m_codes;
    std::function<QDateTime()> m_clock;
    QString m_unsavedRowFile;
    std::optional<UnsavedRow> m_unsavedToRestore;

    QStringList FMachineList;
    std::optional<WallSeconds> FNewRecTime;
    QString FNewRecMachine;
};

}  // namespace tessavo::ui::records
