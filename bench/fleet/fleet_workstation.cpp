// One workstation of the fleet: the real records page (data module, record model, grid)
// on the offscreen platform, worked through the keyboard as an inspector works it. Until
// its time is up it enters new records, corrects and deletes its own and other
// workstations' records on a shared set of spindles, one operation every 0.2-2 s, and
// treats every outcome as a user would: a message is read, the list refreshed, and the
// work retried or given up. Every store the program attempted is one line of its journal.
//
//   fleet_workstation --ws N --journal FILE --seconds S [--seed X]
//
// The server is the one named by TESSAVO_ERPDB_*; the configuration folder is the
// user's (the driver gives every workstation a folder of its own through XDG_DATA_HOME).
// Besides FILE it writes FILE without ".csv" plus ".base.csv" (the workstation's copy of
// the row that each correction or deletion started from) and ".stats" (counts).

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "ui/prompter.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"
#include "ui_records_page.h"

using namespace tessavo;
using namespace tessavo::records;
using namespace tessavo::ui::records;

namespace {

// Attempts at one store that failed with a database error before it is given up.
constexpr int kMaxAttempts = 8;
// Each write has a minute of its own, counted from here: the checker then knows every
// write by its values.
const QDateTime kFirstMinute(QDate(2020, 1, 1), QTime(0, 0));
constexpr qint64 kMinutesPerWorkstation = 100000;

enum class Outcome { Stored, Refused, Failed, Unknown };

const char* outcomeName(Outcome o)
{
    switch (o) {
        case Outcome::Stored:
            return "stored";
        case Outcome::Refused:
            return "refused";
        case Outcome::Failed:
            return "failed";
        case Outcome::Unknown:
            return "unknown";
    }
    return "";
}

// How the inspector reads a message box.
Outcome classify(const QString& message)
{
    if (message.contains(QStringLiteral("无法确定")))
        return Outcome::Unknown;
    if (message.startsWith(BrokenRecStore::kConcurrentChangeMessage.chopped(1)))
        return Outcome::Refused;
    return Outcome::Failed;
}

// The boxes the inspector was shown, answered as the workstation decides.
class FleetPrompter : public ui::Prompter {
public:
    struct Box {
        enum Kind { Error, Information, Question, Unhandled } kind;
        QString text;
    };
    void error(QWidget*, const QString& text) override { boxes.append({Box::Error, text}); }
    void information(QWidget*, const QString& text) override
    {
        boxes.append({Box::Information, text});
    }
    bool confirm(QWidget*, const QString& text) override
    {
        boxes.append({Box::Question, text});
        // Deleting the current row: yes. Dropping a row that could not be stored: as
        // the workstation decided before it pressed the button.
        return text.contains(QStringLiteral("删除")) || dropUnsaved;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&,
                         const QString&) override
    {
        return {};
    }
    bool unhandledError(QWidget*, const QString& text) override
    {
        boxes.append({Box::Unhandled, text});
        return true;
    }
    void openDocument(const QString&) override {}

    QList<Box> boxes;
    bool dropUnsaved = false;
};

// The values of a row as the journal and the checker write them.
struct RowValues {
    qint64 id = 0;
    QString time, machine, spindle, pos1, pos2, pos3, pos4, posx, remark;

    static RowValues of(const BrokenRecord& r)
    {
        return {r.recId,
                r.text(Field::RecTime),
                r.text(Field::Machine),
                r.text(Field::Spindle),
                r.text(Field::Pos1),
                r.text(Field::Pos2),
                r.text(Field::Pos3),
                r.text(Field::Pos4),
                r.text(Field::Posx),
                r.text(Field::Remark)};
    }
    QStringList fields() const
    {
        return {id ? QString::number(id) : QString(),
                time,
                machine,
                spindle,
                pos1,
                pos2,
                pos3,
                pos4,
                posx,
                remark};
    }
};

QString csv(const QString& field)
{
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A CSV file written a line at a time, each line on disk before the next operation.
class CsvFile {
public:
    CsvFile(const QString& path, const QString& header) : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString()));
        write(header.split(QLatin1Char(',')));
    }
    void write(const QStringList& fields)
    {
        QStringList out;
        for (const QString& f : fields)
            out << csv(f);
        m_file.write((out.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8());
        m_file.flush();
    }

private:
    QFile m_file;
};

QString stamp(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

class Workstation {
public:
    Workstation(int number, const QString& journalPath, quint64 seed)
        : m_number(number),
          m_rng(seed),
          m_config(TAppConfig::defaultFileName(), false),
          m_journal(journalPath,
                    QStringLiteral("ws,seq,op,rec_id,rec_time,machine_num,spindle_num,pos1,pos2,"
                                   "pos3,pos4,posx,remark,outcome,message,started,ended")),
          m_bases(QString(journalPath)
                          .replace(QRegularExpression(QStringLiteral("\\.csv$")), QString()) +
                      QStringLiteral(".base.csv"),
                  QStringLiteral("ws,seq,rec_id,rec_time,machine_num,spindle_num,pos1,pos2,pos3,"
                                 "pos4,posx,remark")),
          m_statsPath(QString(journalPath)
                          .replace(QRegularExpression(QStringLiteral("\\.csv$")), QString()) +
                      QStringLiteral(".stats"))
    {
        auto prompter = std::make_unique<FleetPrompter>();
        m_prompter = prompter.get();
        ui::setPrompter(std::move(prompter));
        m_dm.ErpDB().setLogin(db::ConnectionSettings(&m_config, nullptr).login(db::DbTarget::Erp));

        auto* layout = new QVBoxLayout(&m_window);
        m_page = new RecordsPage(m_dm, m_config, m_pb, &m_window);
        layout->addWidget(m_page);
        m_window.resize(1074, 564);
        m_page->LoadColumnOrder();
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        if (!QTest::qWaitForWindowActive(&m_window))
            throw Error(QStringLiteral("the window did not become active"));

        BrokenRecModel& model = m_page->qryBrokenRec();
        QObject::connect(&model, &BrokenRecModel::afterPost,
                         [this, &model](int row) { m_posted = RowValues::of(model.record(row)); });
    }

    void runUntil(const QDateTime& end)
    {
        // The first activation of the window; the server may be restarting.
        while (true) {
            const qsizetype shown = m_prompter->boxes.size();
            try {
                m_page->prepare(QDateTime::currentDateTime());
                break;
            } catch (const std::exception&) {
            }
            m_prompter->boxes.remove(shown, m_prompter->boxes.size() - shown);
            if (QDateTime::currentDateTime() > end)
                return;
            QTest::qWait(1000);
        }
        m_machines = m_page->machineList().mid(0, 4);
        for (const QString& line : m_page->brokenCodeLines()) {
            const QString name = lineName(line);
            if (name.size() == 1)
                m_codes << name;
        }
        if (m_machines.isEmpty())
            throw Error(QStringLiteral("ct_machine is empty: the fleet needs machines"));

        while (QDateTime::currentDateTime() < end) {
            think();
            if (chance(0.5))
                refresh();
            const QList<int> rows = fleetRows();
            const double pick = unit();
            if (rows.isEmpty() || pick < 0.45)
                insert();
            else if (pick < 0.8)
                correct(rows.at(below(rows.size())));
            else
                remove(rows.at(below(rows.size())));
        }
    }

    void writeStats() const
    {
        QFile f(m_statsPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return;
        QTextStream out(&f);
        const BrokenRecModel& model = m_page->qryBrokenRec();
        using Settled = BrokenRecModel::Settled;
        out << "lost_answer_stored=" << model.lostAnswerCount(Settled::Stored) << '\n'
            << "lost_answer_not_stored=" << model.lostAnswerCount(Settled::NotStored) << '\n'
            << "lost_answer_unknown=" << model.lostAnswerCount(Settled::Unknown) << '\n'
            << "refreshes=" << m_refreshes << '\n'
            << "refresh_failures=" << m_refreshFailures << '\n'
            << "dropped_after_refusal=" << m_droppedRefused << '\n'
            << "given_up=" << m_givenUp << '\n';
    }

private:
    enum class Op { Insert, Update, Delete };
    static const char* opName(Op op)
    {
        return op == Op::Insert ? "insert" : op == Op::Update ? "update" : "delete";
    }

    // --- pace and chance ------------------------------------------------------------------

    double unit() { return m_rng.generateDouble(); }
    bool chance(double p) { return unit() < p; }
    int below(qsizetype n) { return static_cast<int>(m_rng.bounded(static_cast<quint32>(n))); }
    void think(int fromMs = 200, int toMs = 2000)
    {
        QTest::qWait(fromMs + below(toMs - fromMs + 1));
    }

    QString uniqueTime()
    {
        const qint64 minute = m_number * kMinutesPerWorkstation + (++m_writes);
        return kFirstMinute.addSecs(minute * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    QString someSpindle()
    {
        // Four sides of eight spindles per machine: a small shared set.
        return QStringLiteral("l%1s%2").arg(1 + below(4)).arg(1 + below(8));
    }
    QString someCode() { return m_codes.isEmpty() ? QString() : m_codes.at(below(m_codes.size())); }

    // --- the page ---------------------------------------------------------------------------

    BrokenRecModel& model() const { return m_page->qryBrokenRec(); }
    BrokenRecGrid& grid() const { return m_page->grid(); }
    static QWidget* focus(QWidget* fallback)
    {
        QWidget* w = QApplication::focusWidget();
        return w ? w : fallback;
    }

    // The rows of the list that the fleet wrote (others are left alone).
    QList<int> fleetRows() const
    {
        static const QRegularExpression fleet(QStringLiteral("^ws[0-9]+-[0-9]+$"));
        QList<int> rows;
        if (model().state() != BrokenRecModel::State::Browse)
            return rows;
        for (int r = 0; r < model().recordCount(); ++r)
            if (model().record(r).recId > 0 &&
                fleet.match(model().record(r).text(Field::Remark)).hasMatch())
                rows << r;
        return rows;
    }

    // Makes the row current with a click on its time cell.
    void clickRow(int row)
    {
        const QModelIndex index = model().index(row, designIndexOf(Field::RecTime));
        grid().scrollTo(index);
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, grid().visualRect(index).center());
    }

    // Types into a cell of the current row and leaves the cell as Tab does (Shift+Tab from
    // the remark, the last column, so that Tab does not append a row).
    void typeCell(int row, Field field, const QString& text)
    {
        grid().setCurrentIndex(model().index(row, designIndexOf(field)));
        grid().setFocus();
        for (const QChar c : text)
            QTest::keyClicks(focus(&grid()), QString(c));
        QTest::keyClick(focus(&grid()), Qt::Key_Tab,
                        field == Field::Remark ? Qt::ShiftModifier : Qt::NoModifier);
    }

    // Leaves the row as the user does: up to the row above, or down from the first row
    // (down from the only row appends an empty one, which Esc drops again).
    void leaveRow(int row)
    {
        grid().setFocus();
        QTest::keyClick(&grid(), row > 0 ? Qt::Key_Up : Qt::Key_Down);
        if (model().state() == BrokenRecModel::State::Insert && !model().isModified() &&
            model().editRow() != row)
            QTest::keyClick(&grid(), Qt::Key_Escape);
    }

    // The boxes shown since `from`.
    QList<FleetPrompter::Box> shownSince(qsizetype from) const
    {
        return m_prompter->boxes.mid(from);
    }

    // Clicks 刷新列表. Answers whether a changed row was in editing, whether it was stored
    // before the list was read again, the message of a store that failed, and whether the
    // list was read.
    struct RefreshResult {
        bool hadRow = false;
        bool stored = false;
        QString message;
        bool read = false;
    };
    RefreshResult refresh(bool dropUnsaved = false)
    {
        RefreshResult r;
        r.hadRow = model().state() != BrokenRecModel::State::Browse && model().isModified();
        m_prompter->dropUnsaved = dropUnsaved;
        const qsizetype from = m_prompter->boxes.size();
        m_posted = {};
        QTest::mouseClick(m_page->form().dbnBrokenRec->button(BrokenRecNavigator::Refresh),
                          Qt::LeftButton);
        ++m_refreshes;
        const auto boxes = shownSince(from);
        bool asked = false;
        QString firstError;
        for (const auto& b : boxes) {
            if (b.kind == FleetPrompter::Box::Question)
                asked = true;
            else if (b.kind == FleetPrompter::Box::Error && firstError.isEmpty() && !asked)
                firstError = b.text;
        }
        if (r.hadRow) {
            // A store that fails asks whether to drop the row; one that succeeds does not.
            r.stored = !asked;
            r.message = asked ? firstError : QString();
            const bool readFailed = std::count_if(boxes.begin(), boxes.end(), [](const auto& b) {
                                        return b.kind == FleetPrompter::Box::Error;
                                    }) > (asked ? 1 : 0);
            if (readFailed)
                ++m_refreshFailures;
            r.read = !readFailed && (r.stored || m_prompter->dropUnsaved);
        } else if (!firstError.isEmpty()) {
            ++m_refreshFailures;
        } else {
            r.read = true;
        }
        return r;
    }

    // --- the journal ------------------------------------------------------------------------

    void journal(Op op, const RowValues& v, Outcome outcome, const QString& message,
                 const QDateTime& started, const std::optional<RowValues>& base = std::nullopt)
    {
        ++m_seq;
        QStringList line{QString::number(m_number), QString::number(m_seq),
                         QString::fromLatin1(opName(op))};
        line << v.fields();
        line << QString::fromLatin1(outcomeName(outcome)) << message << stamp(started)
             << stamp(QDateTime::currentDateTime());
        m_journal.write(line);
        if (base) {
            QStringList b{QString::number(m_number), QString::number(m_seq)};
            b << base->fields();
            m_bases.write(b);
        }
    }

    // The outcome of a store made by leaving the row, from the boxes it showed.
    Outcome storeOutcome(qsizetype from, QString& message) const
    {
        for (const auto& b : shownSince(from))
            if (b.kind == FleetPrompter::Box::Error || b.kind == FleetPrompter::Box::Unhandled) {
                message = b.text;
                return classify(b.text);
            }
        message.clear();
        return Outcome::Stored;
    }

    // After a store that did not go through: read the message, refresh (which tries the
    // store again), and so on until it is stored, refused, or given up. Answers the last
    // outcome.
    Outcome afterFailedStore(Op op, Outcome outcome, const std::optional<RowValues>& base)
    {
        int attempts = 1;
        while (outcome != Outcome::Stored && model().state() != BrokenRecModel::State::Browse) {
            // A refusal is final for this row; after a database error the user waits a
            // little and tries again, up to a point.
            const bool refused = outcome == Outcome::Refused;
            const bool giveUp = refused || attempts >= kMaxAttempts;
            think(giveUp ? 200 : 1000, giveUp ? 2000 : 3000);
            const RowValues typed = RowValues::of(model().record(model().editRow()));
            const QDateTime started = QDateTime::currentDateTime();
            const RefreshResult r = refresh(giveUp);
            ++attempts;
            if (!r.hadRow)
                break;
            const Outcome again = r.stored ? Outcome::Stored : classify(r.message);
            journal(op, r.stored && m_posted.id ? m_posted : typed, again, r.message, started,
                    base);
            outcome = again;
            if (giveUp && outcome != Outcome::Stored) {
                ++(refused ? m_droppedRefused : m_givenUp);
                break;
            }
        }
        return outcome;
    }

    // --- operations --------------------------------------------------------------------------

    void insert()
    {
        BrokenRecGrid& g = grid();
        g.setFocus();
        QTest::keyClick(&g, Qt::Key_Insert);
        if (model().state() != BrokenRecModel::State::Insert)
            return;
        const int row = model().editRow();
        const QString remark = QStringLiteral("ws%1-%2").arg(m_number).arg(m_seq + 1);
        typeCell(row, Field::RecTime, uniqueTime());
        typeCell(row, Field::Machine, m_machines.at(below(m_machines.size())));
        typeCell(row, Field::Spindle, someSpindle());
        if (!m_codes.isEmpty()) {
            const Field positions[] = {Field::Posx, Field::Pos4, Field::Pos3, Field::Pos2,
                                       Field::Pos1};
            typeCell(row, positions[below(5)], someCode());
            if (chance(0.3))
                typeCell(row, positions[below(5)], someCode());
        }
        typeCell(row, Field::Remark, remark);
        if (model().state() != BrokenRecModel::State::Insert || model().editRow() != row)
            throw Error(QStringLiteral("the new row was lost while typing"));

        store(Op::Insert, row, std::nullopt);
        if (model().state() == BrokenRecModel::State::Browse)
            return;
        // Not stored and given up: the row is dropped by the refresh's question. A user
        // told that the outcome cannot be known looks for the row before typing it again.
    }

    // Stores the row in editing by leaving it, journals the outcome and goes on as a user.
    void store(Op op, int row, const std::optional<RowValues>& base)
    {
        const RowValues typed = RowValues::of(model().record(row));
        const qsizetype from = m_prompter->boxes.size();
        const QDateTime started = QDateTime::currentDateTime();
        m_posted = {};
        leaveRow(row);
        if (m_prompter->boxes.size() == from && model().state() != BrokenRecModel::State::Browse)
            // The move did not leave the row (nowhere to go): the navigator's save button.
            QTest::mouseClick(m_page->form().dbnBrokenRec->button(BrokenRecNavigator::Post),
                              Qt::LeftButton);
        QString message;
        const Outcome outcome = storeOutcome(from, message);
        journal(op, outcome == Outcome::Stored && m_posted.id ? m_posted : typed, outcome, message,
                started, base);
        if (outcome == Outcome::Stored)
            return;
        const Outcome last = afterFailedStore(op, outcome, base);
        if (last == Outcome::Unknown && op == Op::Insert)
            lookForAndTypeAgain(typed);
    }

    // After "cannot know" and giving up: look for the row in the list; type it again
    // only when it is not there.
    void lookForAndTypeAgain(const RowValues& typed)
    {
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            think(1000, 3000);
            if (!refresh(true).read || model().state() != BrokenRecModel::State::Browse)
                continue;
            bool found = false;
            for (int r = 0; r < model().recordCount() && !found; ++r)
                found = model().record(r).text(Field::Remark) == typed.remark;
            if (found)
                return;
            BrokenRecGrid& g = grid();
            g.setFocus();
            QTest::keyClick(&g, Qt::Key_Insert);
            if (model().state() != BrokenRecModel::State::Insert)
                continue;
            const int row = model().editRow();
            typeCell(row, Field::RecTime, typed.time);
            typeCell(row, Field::Machine, typed.machine);
            typeCell(row, Field::Spindle, typed.spindle);
            const std::pair<Field, QString> codes[] = {{Field::Posx, typed.posx},
                                                       {Field::Pos4, typed.pos4},
                                                       {Field::Pos3, typed.pos3},
                                                       {Field::Pos2, typed.pos2},
                                                       {Field::Pos1, typed.pos1}};
            for (const auto& [field, code] : codes)
                if (!code.isEmpty())
                    typeCell(row, field, code);
            typeCell(row, Field::Remark, typed.remark);
            store(Op::Insert, row, std::nullopt);
            return;
        }
    }

    void correct(int row)
    {
        const RowValues base = RowValues::of(model().record(row));
        clickRow(row);
        if (grid().currentIndex().row() != row)
            return;
        typeCell(row, Field::RecTime, uniqueTime());
        if (chance(0.4))
            typeCell(row, Field::Spindle, someSpindle());
        if (chance(0.4) && !m_codes.isEmpty()) {
            const Field positions[] = {Field::Posx, Field::Pos4, Field::Pos3, Field::Pos2,
                                       Field::Pos1};
            typeCell(row, positions[below(5)], someCode());
        }
        if (model().state() != BrokenRecModel::State::Edit || model().editRow() != row)
            throw Error(QStringLiteral("the corrected row was lost while typing"));
        store(Op::Update, row, base);
    }

    void remove(int row)
    {
        const RowValues base = RowValues::of(model().record(row));
        for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            clickRow(row);
            if (grid().currentIndex().row() != row)
                return;
            const qsizetype from = m_prompter->boxes.size();
            const QDateTime started = QDateTime::currentDateTime();
            grid().setFocus();
            QTest::keyClick(&grid(), Qt::Key_Delete, Qt::ControlModifier);
            QString message;
            const Outcome outcome = storeOutcome(from, message);
            journal(Op::Delete, base, outcome, message, started, base);
            if (outcome == Outcome::Stored || outcome == Outcome::Refused)
                return;
            // A database error or "cannot know": refresh and look; delete again while the
            // row is still there as it was.
            think(1000, 3000);
            refresh();
            row = -1;
            for (int r = 0; r < model().recordCount() && row < 0; ++r)
                if (model().record(r).recId == base.id)
                    row = r;
            if (row < 0 || !(RowValues::of(model().record(row)).fields() == base.fields()))
                return;
        }
        ++m_givenUp;
    }

    int m_number;
    QRandomGenerator m_rng;
    TAppConfig m_config;
    db::TfmDM m_dm;
    QProgressBar m_pb;
    QWidget m_window;
    RecordsPage* m_page = nullptr;
    FleetPrompter* m_prompter = nullptr;
    CsvFile m_journal;
    CsvFile m_bases;
    QString m_statsPath;
    QStringList m_machines;
    QStringList m_codes;
    qint64 m_seq = 0;
    qint64 m_writes = 0;
    RowValues m_posted;
    int m_refreshes = 0;
    int m_refreshFailures = 0;
    int m_droppedRefused = 0;
    int m_givenUp = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    initAppIdentity();
    int number = -1;
    QString journalPath;
    double seconds = 0;
    quint64 seed = 0;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--ws"))
            number = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--journal"))
            journalPath = args[i + 1];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toULongLong();
    }
    if (number < 0 || journalPath.isEmpty() || seconds <= 0) {
        std::fprintf(stderr,
                     "usage: fleet_workstation --ws N --journal FILE --seconds S [--seed X]\n");
        return 2;
    }
    if (seed == 0)
        seed = static_cast<quint64>(number) * 7919 + 1;
    try {
        Workstation ws(number, journalPath, seed);
        ws.runUntil(QDateTime::currentDateTime().addMSecs(static_cast<qint64>(seconds * 1000)));
        ws.writeStats();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ws%d: %s\n", number, errorMessage(e).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
