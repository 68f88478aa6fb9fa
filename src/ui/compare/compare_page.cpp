#include "ui/compare/compare_page.h"
#include "core/error.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>

#include "compare/broken_comparer.h"
#include "compare/compare_analysis.h"
#include "compare/photo_source.h"
#include "compare/problem_code.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "db/data_module.h"
#include "ui/busy_cursor.h"
#include "ui/compare/analysis_window.h"
#include "ui/compare/compare_controller.h"
#include "ui/compare/compare_result_model.h"
#include "ui/compare/compare_state_delegate.h"
#include "ui/compare/dlg_compare_explain.h"
#include "ui/date_time_picker.h"
#include "ui/date_time_width.h"
#include "ui/flow_layout.h"
#include "ui/prompter.h"
#include "ui_compare_page.h"

namespace tessavo::ui::compare {

namespace {

// The state filter with every state checked: bits 1 to 4 of TCompareState.
constexpr int kAllStates = 30;

// Columns of the associated report.
enum AssocColumn { acRobot, acTime, acReportId, acStateOrd, acPosition, acStateText, acCount };
// Widths of the report's columns before 状态描述, which takes what is left.
constexpr int kReportColumnWidths[acStateText] = {64, 120, 90, 64, 80};
// The result grid's panel at its designed width shows every column of the grid.
constexpr int kGridPanelWidth = 722;
// The report's panel never gets narrower: its table shows the report's source and time
// (the rest a sideways scroll away) and the photo stays in sight.
constexpr int kReportPanelMinimumWidth = 240;

void setBackground(QWidget* w, const QColor& color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void setTextColor(QWidget* w, const QColor& color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

void setPixelFont(QWidget* w, int pixels)
{
    QFont font = w->font();
    font.setPixelSize(pixels);
    w->setFont(font);
}

// The live span's hours and the refresh interval's seconds, unless the configuration
// names others within these bounds.
constexpr int kLiveHours = 8;
constexpr int kLiveHoursMax = 72;
constexpr int kLiveRefreshSeconds = 60;
constexpr int kLiveRefreshMin = 10;
constexpr int kLiveRefreshMax = 3600;

int configuredNumber(const TAppConfig& config, const char* name, int fallback, int low, int high)
{
    bool ok = false;
    const int value = config.GetValue(QString::fromLatin1(name)).trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

const QString kNoPhoto = QStringLiteral("没有照片");
const QString kUnreadablePhoto = QStringLiteral("照片文件无法读取");
const QString kFetchingPhoto = QStringLiteral("正在读取照片…");

}  // namespace

ComparePage::ComparePage(db::TfmDM& dm, TAppConfig& config, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::ComparePage>()),
      m_dm(dm),
      m_config(config),
      m_controller(new CompareController(this)),
      m_photos(new PhotoSource(this)),
      m_placeholderText(kNoPhoto),
      m_runDialog([](QDialog& dialog) { dialog.exec(); }),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_liveTimer(new QTimer(this))
{
    ui->setupUi(this);
    connect(m_liveTimer, &QTimer::timeout, this, [this] { refreshLive(true); });

    QTableView* grid = ui->sgCompareResult;
    CompareResultModel& model = m_controller->model();
    setUpResultGrid(*grid, model);
    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { sgCompareResultSelection(current); });
    // A new set of rows leaves the report of the cell selected before on the panel.
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_selectionDetached = true; });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { m_selectionDetached = false; });

    connect(m_controller, &CompareController::comparingChanged, this, &ComparePage::setComparing);
    connect(m_controller, &CompareController::progressChanged, this, &ComparePage::showProgress);
    connect(m_controller, &CompareController::resultAboutToChange, this, &ComparePage::keepView);
    connect(m_controller, &CompareController::resultChanged, this, &ComparePage::resultChanged);
    connect(m_controller, &CompareController::rowsChanged, this,
            [this] { ui->lbSompStats->setText(m_controller->statsText()); });
    connect(m_controller, &CompareController::comparisonFailed, this,
            [](const QString& message) { ui::showUnhandledError(message); });
    connect(m_controller, &CompareController::comparisonEnded, this, &ComparePage::comparisonEnded);
    connect(m_photos, &PhotoSource::photoFetched, this, &ComparePage::photoFetched);

    setupFilterStrips();
    setupAssociatedReport();
    applyLook();

    // The report's side takes what the window gains once the user has placed the handle;
    // until then placeSplit() shares the width.
    ui->Splitter1->setStretchFactor(0, 0);
    ui->Splitter1->setStretchFactor(1, 1);
    // The panel places its parts itself (no layout, so no minimum of its own): without one
    // the handle could squeeze the report and the photo out of sight.
    ui->Panel5->setMinimumWidth(kReportPanelMinimumWidth);
    ui->Splitter1->setCollapsible(1, false);
    connect(ui->Splitter1, &QSplitter::splitterMoved, this, [this] { m_splitPlacedByUser = true; });

    connect(ui->dtpCompareT0, &QDateTimeEdit::dateTimeChanged, this, &ComparePage::updatePrompt);
    connect(ui->dtpCompareT1, &QDateTimeEdit::dateTimeChanged, this, &ComparePage::updatePrompt);
    connect(ui->sbtCompare, &QToolButton::clicked, this, &ComparePage::sbtCompareClick);
    connect(ui->sbtCancelCompare, &QToolButton::clicked, this, &ComparePage::sbtCancelCompareClick);
    connect(ui->chbLive, &QCheckBox::clicked, this, &ComparePage::chbLiveClick);
    connect(ui->sbtClearGroupFilter, &QToolButton::clicked, this,
            &ComparePage::sbtClearGroupFilterClick);
    connect(ui->sbtAnalysis, &QToolButton::clicked, this, &ComparePage::sbtAnalysisClick);
    connect(ui->sbtShowCompareExplain, &QToolButton::clicked, this,
            &ComparePage::sbtShowCompareExplainClick);
    for (QCheckBox* box :
         {ui->chbShowIdent, ui->chbShowEmpty, ui->chbShowOmission, ui->chbShowMisJudge,
          ui->chbIncPos0, ui->chbIncPos1, ui->chbIncPos2, ui->chbIncPos3, ui->chbExcHasManual})
        connect(box, &QCheckBox::clicked, this, &ComparePage::showFilteredRec);

    ui->dtpCompareT1->installEventFilter(this);
    for (ui::DateTimePicker* edit : {ui->dtpCompareT0, ui->dtpCompareT1}) {
        ui::keepDateTimeEditWide(edit);
        // Refused when the user left the picker: the box comes once the focus has moved.
        connect(edit, &ui::DateTimePicker::typedTextRefused, this, &ComparePage::showErrorLater);
    }
    ui->lbOpenProblemCode->installEventFilter(this);
    ui->Panel5->installEventFilter(this);
    ui->Splitter1->installEventFilter(this);
    FillCompareResult();
}

void ComparePage::setupFilterStrips()
{
    // The strips wrap their controls where the grid's panel is narrower than all of them
    // side by side, so that the splitter is not held at the strips' width.
    const auto flow = [](QFrame* strip, int spacing, int topBottom,
                         std::initializer_list<QWidget*> controls) {
        auto* layout = new ui::FlowLayout(strip, spacing, 0);
        layout->setContentsMargins(6, topBottom, 6, topBottom);
        for (QWidget* control : controls)
            layout->addWidget(control);
    };
    flow(
        ui->pnQueryBrokenRecCtrls1, 10, 1,
        {ui->Label7, ui->chbShowIdent, ui->chbShowEmpty, ui->chbShowOmission, ui->chbShowMisJudge});
    flow(ui->Panel4, 8, 0,
         {ui->Label8, ui->chbIncPos0, ui->chbIncPos1, ui->chbIncPos2, ui->chbIncPos3,
          ui->chbExcHasManual});
}

void ComparePage::placeSplit()
{
    // The grid's panel gets its designed width, where every column of the grid shows; the
    // report's panel takes the rest (its table scrolls sideways where that is narrow). Only
    // a page too narrow for both at their least gives the grid's panel less.
    QSplitter* splitter = ui->Splitter1;
    const int available = splitter->width() - splitter->handleWidth();
    const int gridMinimum = std::min(ui->Panel6->minimumSizeHint().width(), kGridPanelWidth);
    const int grid = std::clamp(available - kReportPanelMinimumWidth, gridMinimum, kGridPanelWidth);
    splitter->setSizes({grid, std::max(0, available - grid)});
}

void ComparePage::setUpResultGrid(QTableView& grid, CompareResultModel& model)
{
    grid.setModel(&model);
    grid.setItemDelegate(new CompareStateDelegate(&grid));
    // A dense grid: narrow state columns and rows just above the text's height.
    grid.horizontalHeader()->setDefaultSectionSize(64);
    grid.verticalHeader()->setDefaultSectionSize(grid.fontMetrics().height() + 8);
    for (int c : {CompareResultModel::colSpindle, CompareResultModel::colReportTime,
                  CompareResultModel::colRecTime})
        grid.setColumnWidth(c, 120);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Title clicks sort; until one is clicked the rows keep the comparison's order.
    grid.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    grid.setSortingEnabled(true);
}

ComparePage::~ComparePage()
{
    // The comparisons and the photos stop now: their connections are interrupted, and
    // their threads end before the page is gone.
    m_photos->cancel();
    m_controller->cancel();
    // Nothing calls into the page while its parts go.
    m_controller->disconnect(this);
    m_controller->model().disconnect(this);
    m_photos->disconnect(this);
    ui->sgCompareResult->selectionModel()->disconnect(this);
}

const TCompsiteBrokenRecords* ComparePage::compareRecords() const
{
    return m_controller->result();
}

bool ComparePage::isComparing() const
{
    return m_controller->isComparing();
}

int ComparePage::backgroundRunCount() const
{
    return m_controller->backgroundRunCount();
}

const CompareResultModel& ComparePage::resultModel() const
{
    return m_controller->model();
}

ComparePage::Group ComparePage::shownGroup() const
{
    return m_controller->group();
}

bool ComparePage::isFetchingPhoto() const
{
    return m_photos->isFetching();
}

int ComparePage::photoFetchCount() const
{
    return m_photos->runningCount();
}

void ComparePage::setupAssociatedReport()
{
    static const char* const titles[acCount] = {"报告来源", "报告时间", "报告编号",
                                                "状态序号", "位置",     "状态描述"};
    static const Qt::Alignment aligns[acCount] = {Qt::AlignCenter,
                                                  Qt::AlignCenter,
                                                  Qt::AlignRight | Qt::AlignVCenter,
                                                  Qt::AlignRight | Qt::AlignVCenter,
                                                  Qt::AlignLeft | Qt::AlignVCenter,
                                                  Qt::AlignLeft | Qt::AlignVCenter};

    QTableWidget* grid = ui->sgAssociatedReport;
    grid->setColumnCount(acCount);
    grid->setRowCount(1);
    QFont bold = grid->horizontalHeader()->font();
    bold.setBold(true);
    for (int c = 0; c < acCount; ++c) {
        auto* title = new QTableWidgetItem(QString::fromUtf8(titles[c]));
        title->setTextAlignment(Qt::AlignCenter);
        title->setFont(bold);
        grid->setHorizontalHeaderItem(c, title);
        auto* cell = new QTableWidgetItem;
        cell->setTextAlignment(aligns[c]);
        grid->setItem(0, c, cell);
    }
    // One row: what is not in view is reached sideways.
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void ComparePage::applyLook()
{
    setPixelFont(ui->pnQueryBrokenRecCtrls1, 16);
    setBackground(ui->pnQueryBrokenRecCtrls1, QColor(0, 255, 0));
    setPixelFont(ui->Panel4, 12);
    setBackground(ui->Panel4, QColor(255, 255, 136));
    setPixelFont(ui->pnGroupFilter, 12);
    setBackground(ui->pnGroupFilter, QColor(255, 221, 170));
    setBackground(ui->Panel3, QColor(255, 255, 225));
    setPixelFont(ui->lbSompStats, 16);
    // A long line (the live refresh's counts, a failure) never widens the window: its end
    // gives way, and the whole line is the tool tip.
    ui->lbSompStats->setElideMode(Qt::ElideRight);
    setTextColor(ui->lbSompStats, Qt::blue);
    QFont link = ui->lbOpenProblemCode->font();
    link.setUnderline(true);
    ui->lbOpenProblemCode->setFont(link);
    setTextColor(ui->lbOpenProblemCode, Qt::blue);

    setBackground(ui->Panel5, Qt::black);
    setPixelFont(ui->Label6, 19);
    setBackground(ui->Label6, QColor(153, 180, 209));
    setPixelFont(ui->lbPicName, 16);
    setTextColor(ui->lbPicName, QColor(0, 255, 0));
}

void ComparePage::prepare(const QDateTime& now)
{
    const QDateTime t0(now.date().addDays(-2), QTime(8, 0));
    ui->dtpCompareT0->setDateTime(t0);
    ui->dtpCompareT1->setDateTime(t0.addDays(1));
    updatePrompt();
}

void ComparePage::updatePrompt()
{
    const WallSeconds t0 = toWall(ui->dtpCompareT0->dateTime());
    const WallSeconds t1 = toWall(ui->dtpCompareT1->dateTime());
    ui->lbActualTimeRageR->setText(
        QStringLiteral("实际查询巡线车报告时间：%1 ~ %2")
            .arg(formatWallMinutes(t0 - kMatchWindowSeconds), formatWallMinutes(t1)));
    ui->lbActualTimeRageM->setText(
        QStringLiteral("实际查询人工记录时间：%1 ~ %2")
            .arg(formatWallMinutes(t0), formatWallMinutes(t1 + kMatchWindowSeconds)));
}

bool ComparePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->dtpCompareT1 && event->type() == QEvent::KeyPress)
        return dtpCompareT1KeyPress(static_cast<QKeyEvent*>(event)->key());
    if (watched == ui->lbOpenProblemCode && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        ui->lbOpenProblemCode->rect().contains(
            static_cast<QMouseEvent*>(event)->position().toPoint())) {
        lbOpenProblemCodeClick();
        return true;
    }
    if (watched == ui->Splitter1 && event->type() == QEvent::Resize && !m_splitPlacedByUser)
        placeSplit();
    if (watched == ui->Panel5) {
        if (event->type() == QEvent::Resize) {
            Panel5Resize();
        } else if (event->type() == QEvent::Paint) {
            paintPanel5Caption();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ComparePage::dtpCompareT1KeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    sbtCompareClick();
    return true;
}

bool ComparePage::isLive() const
{
    return m_controller->isLive();
}

void ComparePage::setLiveInterval(std::chrono::milliseconds interval)
{
    m_liveInterval = interval;
    m_liveTimer->setInterval(interval);
}

void ComparePage::chbLiveClick(bool checked)
{
    m_controller->setLive(checked);
    for (QDateTimeEdit* edit : {ui->dtpCompareT0, ui->dtpCompareT1})
        edit->setReadOnly(checked);
    if (!checked) {
        m_liveTimer->stop();
        return;
    }
    m_liveTimer->setInterval(m_liveInterval.value_or(std::chrono::seconds(configuredNumber(
        m_config, kLiveRefreshKey, kLiveRefreshSeconds, kLiveRefreshMin, kLiveRefreshMax))));
    m_liveTimer->start();
    refreshLive(false);
}

void ComparePage::refreshLive(bool quiet)
{
    // A refresh still running is not doubled: the next tick comes soon enough.
    if (!m_controller->isLive() || m_controller->isComparing())
        return;
    const QDateTime now = m_clock();
    const int hours = configuredNumber(m_config, kLiveHoursKey, kLiveHours, 1, kLiveHoursMax);
    // Minutes are what the pickers show; the span ends at this second.
    ui->dtpCompareT0->setDateTime(now.addSecs(-hours * 3600));
    ui->dtpCompareT1->setDateTime(now);
    const WallSeconds T1 = toWall(now.date(), now.time());
    try {
        // Asked here, on the window's thread: the connection dialog may have to ask.
        const CompareJob::Logins logins{m_dm.ErpDB().resolveLogin(), m_dm.RobotDB().resolveLogin()};
        m_controller->refreshLive(logins, T1 - hours * WallSeconds{3600}, T1, quiet);
    } catch (const std::exception& e) {
        if (!quiet)
            showError(errorMessage(e));
        emit comparisonEnded();
    }
}

void ComparePage::keepView()
{
    m_keptView = {};
    if (!m_controller->isLive() || !m_controller->result())
        return;
    const QTableView* grid = ui->sgCompareResult;
    const QModelIndex current = grid->currentIndex();
    m_keptView.valid = true;
    if (current.isValid()) {
        m_keptView.current = m_controller->identityAt(current.row());
        m_keptView.column = current.column();
    }
    m_keptView.sortColumn = grid->horizontalHeader()->sortIndicatorSection();
    m_keptView.sortOrder = grid->horizontalHeader()->sortIndicatorOrder();
    m_keptView.vertical = grid->verticalScrollBar()->value();
    m_keptView.horizontal = grid->horizontalScrollBar()->value();
}

void ComparePage::restoreView()
{
    if (!m_keptView.valid)
        return;
    const KeptView kept = std::exchange(m_keptView, {});
    QTableView* grid = ui->sgCompareResult;
    CompareResultModel& model = m_controller->model();
    if (kept.sortColumn >= 0 && kept.sortColumn < CompareResultModel::colCount)
        model.sort(kept.sortColumn, kept.sortOrder);
    const int row = kept.current ? m_controller->shownRowOf(*kept.current) : -1;
    if (row >= 0) {
        // The same cell again: its report and photo stay as they are.
        grid->selectionModel()->setCurrentIndex(model.index(row, kept.column),
                                                QItemSelectionModel::ClearAndSelect);
    } else if (kept.current) {
        // The row is gone (a record deleted, say): nothing of its report may stay.
        setReportVisible(false);
    }
    grid->verticalScrollBar()->setValue(kept.vertical);
    grid->horizontalScrollBar()->setValue(kept.horizontal);
}

void ComparePage::sbtCompareClick()
{
    if (m_controller->isLive()) {
        refreshLive(false);
        return;
    }
    try {
        // A span typed into a picker and not yet taken (the button takes no focus, and
        // Enter in the end picker comes here first) is the one to compare.
        ui->dtpCompareT0->applyTypedText();
        ui->dtpCompareT1->applyTypedText();
        // Asked here, on the window's thread: the connection dialog may have to ask.
        const CompareJob::Logins logins{m_dm.ErpDB().resolveLogin(), m_dm.RobotDB().resolveLogin()};
        m_controller->compare(logins, toWall(ui->dtpCompareT0->dateTime()),
                              toWall(ui->dtpCompareT1->dateTime()));
    } catch (const std::exception& e) {
        showError(errorMessage(e));
        emit comparisonEnded();
    }
}

void ComparePage::sbtCancelCompareClick()
{
    m_controller->cancel();
}

void ComparePage::setComparing(bool running)
{
    // A refresh of the clock's keeps the page as it is.
    if (running && m_controller->isQuietRun())
        return;
    // The progress stands in place of the actual spans: the row keeps its width.
    ui->stkSpanStatus->setCurrentWidget(running ? ui->pgCompareProgress : ui->pgActualRanges);
    if (running) {
        // Busy over this page only: the rest of the window, and this page's current
        // result, stay usable meanwhile.
        setCursor(Qt::BusyCursor);
        ui->pbCompareProgress->setValue(0);
        ui->pbCompareProgress->setFormat(QStringLiteral("正在读取…"));
    } else {
        unsetCursor();
        showProgress();  // the last figures
    }
}

void ComparePage::showProgress()
{
    const TaskControl::Progress progress = m_controller->progress();
    ui->pbCompareProgress->setValue(static_cast<int>(progress.share * 1000));
    ui->pbCompareProgress->setFormat(QStringLiteral("已读取 %L1 行").arg(progress.count));
}

void ComparePage::resultChanged()
{
    restoreView();
    showGroupFilterLine();
    if (m_analysis)
        m_analysis->setResult(m_controller->sharedResult());
}

void ComparePage::showError(const QString& message)
{
    ui::prompter().failure(this, message);
}

void ComparePage::showErrorLater(const QString& message)
{
    // Not inside the view's own handling of the click: the box waits until it is done.
    QMetaObject::invokeMethod(
        this, [this, message] { showError(message); }, Qt::QueuedConnection);
}

void ComparePage::showFilteredRec()
{
    FillCompareResult();
}

void ComparePage::FillCompareResult()
{
    CompareController::Filter filter;
    filter.stateMask =
        (1 << csIdent) | (1 << csEmptySpindle) | (1 << csOmission) | (1 << csMisJudge);
    if (!ui->chbShowIdent->isChecked())
        filter.stateMask &= ~(1 << csIdent);
    if (!ui->chbShowEmpty->isChecked())
        filter.stateMask &= ~(1 << csEmptySpindle);
    if (!ui->chbShowOmission->isChecked())
        filter.stateMask &= ~(1 << csOmission);
    if (!ui->chbShowMisJudge->isChecked())
        filter.stateMask &= ~(1 << csMisJudge);
    filter.incPos = {ui->chbIncPos0->isChecked(), ui->chbIncPos1->isChecked(),
                     ui->chbIncPos2->isChecked(), ui->chbIncPos3->isChecked()};
    filter.excHasManual = ui->chbExcHasManual->isChecked();
    // A refill shows the comparison's order again.
    ui->sgCompareResult->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_controller->setFilter(filter);
}

void ComparePage::showGroup(Group group, const QString& key)
{
    ui->sgCompareResult->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_controller->showGroup(group, key);
    showGroupFilterLine();
}

void ComparePage::sbtClearGroupFilterClick()
{
    if (m_analysis) {
        // Its rows are no longer chosen; the page is told below, not by the window.
        const QSignalBlocker quiet(m_analysis);
        m_analysis->sbtShowAllClick();
    }
    showGroup(Group::All, {});
}

void ComparePage::sbtAnalysisClick()
{
    try {
        if (!m_analysis) {
            const ui::BusyCursor busy;
            m_analysis = new AnalysisWindow(m_config, this);
            connect(m_analysis, &AnalysisWindow::machineSelected, this,
                    [this](const QString& machine) { showGroup(Group::Machine, machine); });
            connect(m_analysis, &AnalysisWindow::robotSelected, this,
                    [this](const QString& robot) { showGroup(Group::Robot, robot); });
            connect(m_analysis, &AnalysisWindow::groupFilterCleared, this,
                    [this] { showGroup(Group::All, {}); });
            m_analysis->setResult(m_controller->sharedResult());
        }
        m_analysis->show();
        m_analysis->raise();
        m_analysis->activateWindow();
    } catch (const std::exception& e) {
        showError(errorMessage(e));
    }
}

void ComparePage::showGroupFilterLine()
{
    const Group group = m_controller->group();
    const QString& key = m_controller->groupKey();
    QString text;
    if (group == Group::Machine)
        text = QStringLiteral("只显示机台 %1 的行").arg(key);
    else if (group == Group::Robot && key == noReportGroupName())
        text = QStringLiteral("只显示没有巡线车报告的行");
    else if (group == Group::Robot)
        text = QStringLiteral("只显示 %1 的报告所在的行").arg(key);
    ui->lbGroupFilter->setText(text);
    ui->pnGroupFilter->setVisible(!text.isEmpty());
}

void ComparePage::setReportVisible(bool visible)
{
    ui->sgAssociatedReport->setVisible(visible);
    ui->lbPicName->setVisible(visible);
    ui->Image1->setVisible(visible);
    ui->Panel5->update();
}

void ComparePage::sgCompareResultSelection(const QModelIndex& current)
{
    if (m_selectionDetached)
        return;
    m_controller->acknowledge(current);
    try {
        showReportOf(current);
    } catch (const std::exception& e) {
        // Nothing of the report may stay from another cell.
        setReportVisible(false);
        showErrorLater(errorMessage(e));
    }
}

void ComparePage::showReportOf(const QModelIndex& current)
{
    const std::optional<CompareController::ReportCell> cell = m_controller->reportAt(current);
    if (!cell) {
        // No report for this cell; Panel5's caption "没有报告" shows through.
        setReportVisible(false);
        return;
    }

    QTableWidget* grid = ui->sgAssociatedReport;
    const QString texts[acCount] = {cell->robotName,
                                    formatWallMinutes(cell->reportTime),
                                    QString::number(cell->reportId),
                                    QString::number(cell->stateOrd),
                                    PosNames()[cell->slot],
                                    cell->stateText};
    for (int c = 0; c < acCount; ++c) {
        grid->item(0, c)->setText(texts[c]);
        grid->item(0, c)->setToolTip(texts[c]);
    }
    grid->show();
    layoutReport();  // 状态描述 is at least as wide as its new text
    grid->selectRow(0);
    ShowPhoto(cell->photo());
    ui->lbPicName->show();
    ui->Image1->show();
    ui->Panel5->update();
}

void ComparePage::ShowPhoto(const PhotoKey& key)
{
    if (key.id() == FLastPhotoKey)
        return;
    if (m_photos->isFetching() && m_photos->fetchingKey().id() == key.id())
        return;

    // FLastPhotoKey names what the photo area shows; until this state's photo or its
    // placeholder is up, it names nothing.
    FLastPhotoKey = 0;
    try {
        // Asked here, on the window's thread: the connection dialog may have to ask.
        const db::ServerLogin login = m_dm.RobotDB().resolveLogin();
        m_photos->fetch(login, key);
        showPlaceholder(kFetchingPhoto, {});
    } catch (const std::exception& e) {
        // No login to read with; selecting the state again tries again.
        m_photos->cancel();
        ShowNoPhoto(QStringLiteral("无法读取照片：%1").arg(errorMessage(e)));
        showErrorLater(errorMessage(e));
    }
}

void ComparePage::photoFetched(const PhotoResult& photo)
{
    switch (photo.kind) {
        case PhotoResult::Kind::Shown:
            ui->Image1->setPicture(QPixmap::fromImage(photo.image));
            ui->lbPicName->setText(photo.name);
            ui->lbPicName->setToolTip({});
            FNoPhotoShown = false;
            FLastPhotoKey = photo.key.id();
            break;
        case PhotoResult::Kind::None:
            ShowNoPhoto();
            FLastPhotoKey = photo.key.id();
            break;
        case PhotoResult::Kind::Unreadable:
            // The state has a photo, only its file cannot be had: not "没有照片". The file's
            // place on the server is at hand for whoever looks after it.
            showPlaceholder(
                kUnreadablePhoto,
                QStringLiteral("%1：%2").arg(kUnreadablePhoto,
                                             photo.name.isEmpty() ? photo.message : photo.name));
            ui->lbPicName->setToolTip(photo.message);
            FLastPhotoKey = photo.key.id();
            break;
        case PhotoResult::Kind::Undecodable:
            // The same bytes would fail the same way: the reason stays for this state.
            ShowNoPhoto(photo.message);
            FLastPhotoKey = photo.key.id();
            break;
        case PhotoResult::Kind::ReadFailed:
            // The database (or its login) failed; selecting the state again tries again.
            ShowNoPhoto(QStringLiteral("无法读取照片：%1").arg(photo.message));
            showError(photo.message);
            break;
        case PhotoResult::Kind::DisplayFailed:
            ShowNoPhoto(photo.name.isEmpty()
                            ? QStringLiteral("无法显示照片")
                            : QStringLiteral("照片“%1”：无法显示").arg(photo.name));
            showError(photo.message);
            break;
    }
}

void ComparePage::ShowNoPhoto(const QString& reason)
{
    showPlaceholder(kNoPhoto, reason);
}

void ComparePage::showPlaceholder(const QString& text, const QString& caption)
{
    m_placeholderText = text;
    drawPlaceholder();
    ui->lbPicName->setText(caption);
    ui->lbPicName->setToolTip({});
    FNoPhotoShown = true;
}

void ComparePage::drawPlaceholder()
{
    const QSize size = ui->Image1->size().expandedTo(QSize(1, 1));
    QPixmap placeholder(size);
    placeholder.fill(Qt::black);
    {
        QPainter painter(&placeholder);
        QFont font = painter.font();
        font.setPointSize(16);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 0));
        painter.drawText(placeholder.rect(), Qt::AlignCenter, m_placeholderText);
    }
    ui->Image1->setPicture(placeholder);
}

void ComparePage::Panel5Resize()
{
    QWidget* panel = ui->Panel5;
    const int width = panel->width();
    ui->Label6->setGeometry(0, 0, width, ui->Label6->sizeHint().height());
    layoutReport();
}

void ComparePage::layoutReport()
{
    QWidget* panel = ui->Panel5;
    const int width = panel->width();
    const int height = panel->height();
    int y = ui->Label6->height();
    const int reportTop = y;
    QTableWidget* grid = ui->sgAssociatedReport;
    grid->setGeometry(0, y, width, grid->height());
    const bool scrolls = fitAssociatedColumns();
    // The title and the row, and the scroll bar below them when the columns need it.
    const int gridHeight = 2 * grid->frameWidth() + grid->horizontalHeader()->sizeHint().height() +
                           grid->verticalHeader()->defaultSectionSize() +
                           (scrolls ? grid->horizontalScrollBar()->sizeHint().height() : 0);
    grid->setGeometry(0, y, width, gridHeight);
    y += gridHeight;
    ui->lbPicName->setGeometry(0, y, width, ui->lbPicName->sizeHint().height());
    y += ui->lbPicName->height();

    // The photo gets at least half of the panel and never covers the labels above it.
    const int rowHeight = grid->verticalHeader()->defaultSectionSize();
    const int imageHeight = std::max(height - reportTop - 7 * rowHeight, height / 2);
    const int imageTop = std::max(height - imageHeight, y);
    const QRect imageRect(0, imageTop, width, std::max(0, height - imageTop));
    if (ui->Image1->geometry() == imageRect)
        return;
    ui->Image1->setGeometry(imageRect);
    // Only the placeholder follows the size: the label above keeps its text ("图片名称"
    // before the first photo, or why there is no photo).
    if (FNoPhotoShown)
        drawPlaceholder();
}

bool ComparePage::fitAssociatedColumns()
{
    // The columns keep their widths; 状态描述 takes what is left, but never less than its
    // title and its text need: a narrower panel scrolls sideways.
    QTableWidget* grid = ui->sgAssociatedReport;
    int used = 0;
    for (int c = 0; c < acStateText; ++c) {
        grid->setColumnWidth(c, kReportColumnWidths[c]);
        used += kReportColumnWidths[c];
    }
    const int available = grid->width() - 2 * grid->frameWidth();
    const int needed =
        std::max(grid->horizontalHeader()->sectionSizeHint(acStateText),
                 static_cast<const QAbstractItemView*>(grid)->sizeHintForColumn(acStateText));
    grid->setColumnWidth(acStateText, std::max(available - used, needed));
    return used + needed > available;
}

void ComparePage::paintPanel5Caption()
{
    // While a report is shown its grid, name and photo take the panel; the caption is
    // for the empty panel only (it would otherwise show in the gap above the photo).
    if (!ui->Image1->isHidden())
        return;
    QPainter painter(ui->Panel5);
    QFont font = ui->Panel5->font();
    font.setPixelSize(21);
    painter.setFont(font);
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(ui->Panel5->rect(), Qt::AlignCenter, QStringLiteral("没有报告"));
}

void ComparePage::sbtShowCompareExplainClick()
{
    TdlgCompareExplain dialog(nullptr);
    m_runDialog(dialog);
}

void ComparePage::lbOpenProblemCodeClick()
{
    try {
        const QString path = writeProblemCodePage(tempFolder());
        if (!path.isEmpty())
            ui::prompter().openDocument(path);
    } catch (const Error& e) {
        ui::prompter().error(this, e.message());
    } catch (const std::exception& e) {
        ui::prompter().error(this, errorMessage(e));
    }
}

}  // namespace tessavo::ui::compare
