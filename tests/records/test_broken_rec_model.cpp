// The record table against the test server: reading windows, stores, concurrency, outages.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "support/qt_printers.h"

#include <QProcess>
#include <QRegularExpression>

#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "support/commit_cutting_proxy.h"
#include "support/model_checker.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::records;

namespace {

using testsupport::q;

// n rows with ids 1..n, one minute apart from 2021-09-10 08:00, machine M1.
void fillRows(testsupport::AdminSession& admin, int n)
{
    // The sequence table yields 1 to n, so row 3 is 08:02 with spindle L01S03 and row 100 has
    // L01S00. arg() leaves the doubled percent sign alone, and replace() then makes it the modulo
    // operator. The ids start at 1 only in a freshly cleared table; after earlier rows they go on
    // from the last one.
    admin.exec(QStringLiteral("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num) "
                              "SELECT '2021-09-10 08:00:00' + INTERVAL (seq-1) MINUTE, 'M1', "
                              "CONCAT('L01S', LPAD(seq %% 100, 2, '0')) FROM seq_1_to_%1")
                   .arg(n)
                   .replace(QStringLiteral("%%"), QStringLiteral("%")));
}

void serverCtl(const char* command)
{
    QProcess p;
    p.start(qEnvironmentVariable("TESSAVO_TEST_MARIADB_CTL"),
            {QString::fromLatin1(command), qEnvironmentVariable("TESSAVO_TEST_MARIADB_DIR")});
    // Waits up to two minutes. A failed assertion leaves only this function, and the calling test
    // goes on.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class BrokenRecModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        dm = testsupport::makeTestDataModule();
        model = std::make_unique<BrokenRecModel>(*dm);
        checker = std::make_unique<testsupport::ModelChecker>(model.get());
        // Plain entry rules with a known machine list and default date.
        model->setTextIn([](BrokenRecord& r, Field f, const QString& text) {
            // The same entry function that turns l8s8 into L08S08 in the tests below; the context
            // gives it the date for times typed without one and the machines it may accept.
            BrokenRecFieldSetText(
                r, f, text,
                EntryContext{
                    QDate(2021, 9, 10), {q("M1"), q("M2"), q("MACHINE-LONG")}, {}, QLocale::c()});
        });
    }

    QString scalar(const QString& sql) { return admin.scalar(sql); }

    std::vector<qint64> ids() const
    {
        std::vector<qint64> out;
        // In the order of the list, so a comparison with expected ids also checks the sorting.
        for (int r = 0; r < model->recordCount(); ++r)
            out.push_back(model->record(r).recId);
        return out;
    }

    BrokenRecord newRow(const char* time, const char* machine) const
    {
        BrokenRecord r;
        // The record is filled before the model sees it, so a row appended from it does not count
        // as modified. The machine is set as a value and does not pass through the entry rules.
        r.setTime(parseRecTime(q(time), QDate(2021, 9, 10), QLocale::c()));
        r.setValue(Field::Machine, q(machine));
        return r;
    }

    // A session of its own beside the model's connection, so it sees what the model has committed
    // and can change rows behind its back.
    testsupport::AdminSession admin{QStringLiteral("newcrm")};
    // Members are destroyed in reverse order: the checker goes before the model it points to, and
    // the model before the data module it was built on.
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<BrokenRecModel> model;
    std::unique_ptr<testsupport::ModelChecker> checker;
};

TEST_F(BrokenRecModelTest, InputModeShowsTheNewestHundredRows)
{
    // With 57 rows the list is not full and starts at 1; with 250 it starts at 250 - 100 + 1 =
    // 151.
    const std::pair<int, std::pair<qint64, qint64>> cases[] = {{57, {1, 57}}, {250, {151, 250}}};
    for (const auto& [highest, range] : cases) {
        testsupport::clearProductionTables();
        fillRows(admin, highest);
        model->openInput();
        ASSERT_EQ(model->recordCount(), range.second - range.first + 1) << highest;
        EXPECT_EQ(ids().front(), range.first);
        EXPECT_EQ(ids().back(), range.second);
        EXPECT_FALSE(dm->ErpDBTran().isActive()) << "the read is committed at once";
    }
    // Deleted rows inside the window make the list shorter.
    admin.exec(QStringLiteral("DELETE FROM yt_broken_rec WHERE rec_id IN (160, 200)"));
    model->openInput();
    // The window stays at the ids 151 to 250, so two deleted rows leave 100 - 2 = 98. Older rows
    // such as 150 do not move up to fill it.
    EXPECT_EQ(model->recordCount(), 98);
}

TEST_F(BrokenRecModelTest, QuerySpanIncludesStartAndExcludesEnd)
{
    fillRows(admin, 10);  // 08:00 .. 08:09
    // From 08:02 up to but not including 08:05 leaves 08:02, 08:03 and 08:04, the rows 3 to 5.
    model->openSpan(toWall(2021, 9, 10, 8, 2, 0), toWall(2021, 9, 10, 8, 5, 0));
    ASSERT_EQ(model->recordCount(), 3);
    EXPECT_EQ(model->record(0).text(Field::RecTime), q("2021-09-10 08:02"));
    EXPECT_EQ(model->record(2).text(Field::RecTime), q("2021-09-10 08:04"));
    EXPECT_EQ(model->data(model->index(0, 2), Qt::DisplayRole).toString(), q("L01S03"));
}

TEST_F(BrokenRecModelTest, InsertNamesOnlyFilledColumnsAndReadsTheIdBack)
{
    fillRows(admin, 3);
    model->openInput();
    const int row = model->append(newRow("0830", "M1"));
    EXPECT_EQ(model->state(), BrokenRecModel::State::Insert);
    // The row is in state Insert from the start, but the values it was appended with are no change
    // by the user; the spindle typed next is the first.
    EXPECT_FALSE(model->isModified());
    model->setFieldText(row, Field::Spindle, q("l8s8"));
    EXPECT_TRUE(model->isModified());

    // Started after openInput(), so the statements of that read stay out of the comparison below.
    testsupport::GeneralLog log;
    model->post();
    // Filtered by the thread id of the model's connection, which keeps the statements of the admin
    // session out.
    const QStringList statements = log.statementsOf(dm->ErpDB().serverThreadId());
    // The whole exchange in order: pos1, remark and the other empty columns are not named, so the
    // table fills in their defaults. The row is read back by its new id 4, after the ids 1 to 3,
    // before the COMMIT and thus in the same transaction.
    const QStringList expected{
        q("START TRANSACTION"),
        q("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num) VALUES "
          "(TIMESTAMP'2021-09-10 08:30:00', 'M1', 'L08S08')"),
        q("select * from yt_broken_rec where rec_id=4"), q("COMMIT")};
    EXPECT_EQ(statements, expected) << statements.join(u'\n').toStdString();
    EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
    EXPECT_FALSE(dm->ErpDBTran().isActive());
    EXPECT_EQ(model->record(row).recId, 4);
    EXPECT_EQ(
        scalar(q("SELECT CONCAT(rec_time, '|', machine_num, '|', spindle_num, '|', pos1, '|', "
                 "remark) FROM yt_broken_rec WHERE rec_id=4")),
        q("2021-09-10 08:30:00|M1|L08S08||"));
    // The row now holds what the table holds, defaults included.
    EXPECT_EQ(model->record(row).value(Field::Pos1), std::optional<QString>(q("")));
}

TEST_F(BrokenRecModelTest, LongValuesAreCutToTheColumnWidths)
{
    model->openInput();
    // The name is on the machine list but has 12 characters, two more than the column takes.
    const int row = model->append(newRow("0830", "MACHINE-LONG"));
    model->setFieldText(row, Field::Spindle, q("R1X2"));
    // 150 characters of three bytes each in UTF-8; the limit of 100 counts characters, as
    // CHAR_LENGTH does.
    model->setFieldText(row, Field::Remark, QString(150, u'备'));
    // Cut to one character and made upper case: xyz becomes X.
    model->setFieldText(row, Field::Pos3, q("xyz"));
    model->post();
    EXPECT_EQ(scalar(q("SELECT machine_num FROM yt_broken_rec")), q("MACHINE-LO"));
    EXPECT_EQ(scalar(q("SELECT CHAR_LENGTH(remark) FROM yt_broken_rec")), q("100"));
    EXPECT_EQ(scalar(q("SELECT pos3 FROM yt_broken_rec")), q("X"));
    // The model must show the shortened value too, not the text that was typed.
    EXPECT_EQ(model->record(row).text(Field::Machine), q("MACHINE-LO"));
}

// 早𠮷家 as another client stores it: 𠮷 (U+20BB7) takes four bytes in UTF-8.
const char kFourByteRemarkHex[] = "E697A9F0A0AEB7E5AEB6";

TEST_F(BrokenRecModelTest, RowsWithFourByteCharactersAreShownChangedAndDeletedIntact)
{
    fillRows(admin, 3);
    // There is no WHERE, so all three rows get the remark.
    admin.exec(q("UPDATE yt_broken_rec SET remark=CONVERT(X'%1' USING utf8mb4)")
                   .arg(q(kFourByteRemarkHex)));
    model->openInput();
    const QString remark = q("早\xF0\xA0\xAE\xB7家");
    EXPECT_EQ(model->data(model->index(0, designIndexOf(Field::Remark)), Qt::DisplayRole), remark);

    // Only the spindle is changed; the remark of the same row has to come through the store as it
    // was.
    model->setFieldText(0, Field::Spindle, q("r5x6"));
    model->post();
    model->deleteRecord(1);
    // Compared as HEX, so a character replaced on the way to or from the server cannot look right
    // by accident.
    EXPECT_EQ(admin.column(q("SELECT CONCAT(rec_id, '|', spindle_num, '|', HEX(remark)) FROM "
                             "yt_broken_rec ORDER BY rec_id")),
              (QStringList{q("1|R05X06|%1").arg(q(kFourByteRemarkHex)),
                           q("3|L01S03|%1").arg(q(kFourByteRemarkHex))}));

    // Typed in, such characters are stored as typed; the width counts each as one.
    const QString fourBytes = q("\xF0\xA0\xAE\xB7");
    // Row 1 is now id 3, since id 2 was deleted above. Each character takes two UTF-16 units in a
    // QString: 120 of them are 240 units, and the expected 100 characters are 200 units. Counting
    // units would keep only 50 characters.
    model->setFieldText(1, Field::Remark, fourBytes.repeated(120));
    model->post();
    EXPECT_EQ(
        scalar(q("SELECT CONCAT(CHAR_LENGTH(remark), '|', remark = REPEAT(CONVERT(X'F0A0AEB7' "
                 "USING utf8mb4), 100)) FROM yt_broken_rec WHERE rec_id=3")),
        q("100|1"));
    EXPECT_EQ(model->record(1).text(Field::Remark), fourBytes.repeated(100));
}

TEST_F(BrokenRecModelTest, ZeroDatesAreShownAsNoTimeAndTheirRowsCanBeChanged)
{
    fillRows(admin, 3);
    // The zero date is a value MariaDB can store though no calendar has it, so the model has no
    // time to show for it.
    admin.exec(q("UPDATE yt_broken_rec SET rec_time='0000-00-00 00:00:00'"));
    model->openInput();
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(model->record(row).time().has_value());
        EXPECT_EQ(model->data(model->index(row, 0), Qt::DisplayRole).toString(), q(""));
    }
    model->setFieldText(0, Field::RecTime, q("0830"));
    model->post();
    // Storing another column must leave the zero date in place; the query below expects it
    // unchanged for id 2.
    model->setFieldText(1, Field::Remark, q("no time yet"));
    model->post();
    // A row without a time can also be deleted, although there is no valid date to compare it by.
    model->deleteRecord(2);
    EXPECT_EQ(admin.column(q("SELECT CONCAT(rec_id, '|', rec_time, '|', remark) FROM "
                             "yt_broken_rec ORDER BY rec_id")),
              (QStringList{q("1|2021-09-10 08:30:00|"), q("2|0000-00-00 00:00:00|no time yet")}));
    EXPECT_EQ(model->record(0).text(Field::RecTime), q("2021-09-10 08:30"));
    EXPECT_FALSE(model->record(1).time().has_value());
}

TEST_F(BrokenRecModelTest, RefusedStoreKeepsTheRowInEditing)
{
    // The hook runs inside post(); an exception from it must stop the store before anything
    // reaches the table.
    model->setBeforePost([](const BrokenRecord& r) {
        if (r.isNull(Field::Spindle))
            throw EntryRefused(q("锭位号不能为空"));
    });
    model->openInput();
    const int row = model->append(newRow("0830", "M2"));
    model->setFieldText(row, Field::Remark, q("keep me"));
    try {
        model->post();
        FAIL() << "stored without a spindle";
    } catch (const EntryRefused& e) {
        EXPECT_EQ(e.message(), q("锭位号不能为空"));
    }
    // The row is still a new one with its text, so the user can add the spindle and store again.
    EXPECT_EQ(model->state(), BrokenRecModel::State::Insert);
    EXPECT_EQ(model->record(row).text(Field::Remark), q("keep me"));
    EXPECT_EQ(scalar(q("SELECT COUNT(*) FROM yt_broken_rec")), q("0"));
    // A refused cell leaves the cell as it was.
    EXPECT_FALSE(model->setData(model->index(row, 0), q("2400"), Qt::EditRole));
    EXPECT_EQ(model->record(row).text(Field::RecTime), q("2021-09-10 08:30"));
}

TEST_F(BrokenRecModelTest, UpdateAndDeleteAddressTheRowById)
{
    fillRows(admin, 3);
    model->openInput();
    // Changing a cell of a row that is not in editing puts it into state Edit.
    model->setFieldText(1, Field::Remark, q("changed"));
    EXPECT_EQ(model->state(), BrokenRecModel::State::Edit);
    model->post();
    // Three remarks joined by commas, of which only the middle one is filled: the neighbours were
    // not touched.
    EXPECT_EQ(scalar(q("SELECT GROUP_CONCAT(remark ORDER BY rec_id) FROM yt_broken_rec")),
              q(",changed,"));
    model->cancel();  // nothing in editing: no effect

    model->setFieldText(2, Field::Remark, q("dropped"));
    model->cancel();
    // cancel() brings back the value read from the table, here the empty remark.
    EXPECT_EQ(model->record(2).text(Field::Remark), q(""));

    model->deleteRecord(0);
    EXPECT_EQ(model->recordCount(), 2);
    // Row 0 of the list was id 1, so the ids 2 and 3 must be left.
    EXPECT_EQ(scalar(q("SELECT GROUP_CONCAT(rec_id ORDER BY rec_id) FROM yt_broken_rec")),
              q("2,3"));
    EXPECT_FALSE(dm->ErpDBTran().isActive());
}

TEST_F(BrokenRecModelTest, ChangesMadeElsewhereAreNotOverwritten)
{
    fillRows(admin, 2);
    model->openInput();
    // Another workstation changes row 1 and deletes row 2.
    auto otherDm = testsupport::makeTestDataModule();
    BrokenRecModel other(*otherDm);
    other.setTextIn([](BrokenRecord& r, Field f, const QString& t) {
        BrokenRecFieldSetText(r, f, t,
                              EntryContext{QDate(2021, 9, 10), {q("M1")}, {}, QLocale::c()});
    });
    // Both models have read the same two rows by now; the first one keeps this older state while
    // the second changes the table.
    other.openInput();
    other.setFieldText(0, Field::Remark, q("theirs"));
    other.post();
    other.deleteRecord(1);

    model->setFieldText(0, Field::Remark, q("mine"));
    try {
        model->post();
        FAIL() << "overwrote another workstation's change";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), BrokenRecStore::kConcurrentChangeMessage);
    }
    // The refusal keeps the row in editing with the user's own text, and the transaction is
    // closed, so no lock stays behind.
    EXPECT_EQ(model->state(), BrokenRecModel::State::Edit);
    EXPECT_EQ(model->record(0).text(Field::Remark), q("mine"));
    EXPECT_EQ(scalar(q("SELECT remark FROM yt_broken_rec WHERE rec_id=1")), q("theirs"));
    EXPECT_FALSE(dm->ErpDBTran().isActive());
    model->cancel();

    try {
        // Row 1 still stands in this list but is gone from the table, so the delete finds nothing
        // to remove.
        model->deleteRecord(1);
        FAIL() << "deleted a row that is gone";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), BrokenRecStore::kConcurrentChangeMessage);
    }
    // A refused delete does not shorten the list; only the refresh below does.
    EXPECT_EQ(model->recordCount(), 2);
    // After a refresh the same change goes through.
    model->refresh();
    ASSERT_EQ(model->recordCount(), 1);
    model->setFieldText(0, Field::Remark, q("mine"));
    model->post();
    EXPECT_EQ(scalar(q("SELECT remark FROM yt_broken_rec WHERE rec_id=1")), q("mine"));
}

TEST_F(BrokenRecModelTest, StoreFailsWhileTheServerIsDownAndWorksAfterwards)
{
    fillRows(admin, 1);
    model->openInput();
    const int row = model->append(newRow("0915", "M1"));
    model->setFieldText(row, Field::Spindle, q("R2S3"));

    serverCtl("stop");
    // The result is kept in a flag and asserted after the restart: an assertion that ended the
    // test here would leave the server stopped for the tests that follow.
    bool failed = false;
    try {
        model->post();
    } catch (const db::DbError& e) {
        failed = true;
        EXPECT_FALSE(e.message().isEmpty());
    }
    serverCtl("start");
    ASSERT_TRUE(failed) << "a store with the server down did not fail";
    EXPECT_EQ(model->state(), BrokenRecModel::State::Insert);
    // The typed R2S3 is kept in its stored form while the row waits for the next attempt.
    EXPECT_EQ(model->record(row).text(Field::Spindle), q("R02S03"));

    // The same model stores again without being reopened, so the data module has to connect anew
    // by itself.
    model->post();
    EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
    testsupport::AdminSession fresh(QStringLiteral("newcrm"));
    // The new row has id 2: the failed attempt did not reach the server and used up no number.
    EXPECT_EQ(fresh.scalar(
                  q("SELECT CONCAT(rec_time, '|', spindle_num) FROM yt_broken_rec WHERE rec_id=2")),
              q("2021-09-10 09:15:00|R02S03"));
}

TEST_F(BrokenRecModelTest, ReadOnlyRefusesChanges)
{
    fillRows(admin, 1);
    model->openInput();
    model->setReadOnly(true);
    // The table view asks flags() before it opens an editor; the three calls below are refused by
    // the model itself as well.
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_THROW(model->append(BrokenRecord()), Error);
    EXPECT_THROW(model->setFieldText(0, Field::Remark, q("x")), Error);
    EXPECT_THROW(model->deleteRecord(0), Error);
}

// --- a COMMIT whose answer is lost -----------------------------------------------------

using testsupport::CommitCuttingProxy;
using Cut = CommitCuttingProxy::Cut;
using Settled = BrokenRecModel::Settled;

// True when the message is the pattern with its %1, %2 filled in somehow.
bool isMessage(const QString& message, const QString& pattern)
{
    // The pattern is split at its placeholders, the fixed parts are escaped, and .+ goes between
    // them: a placeholder must be filled with at least one character, and a full stop or bracket
    // in the message stands only for itself.
    QStringList parts;
    for (const QString& part : pattern.split(QRegularExpression(QStringLiteral("%[12]"))))
        parts << QRegularExpression::escape(part);
    // Anchored at both ends, so text before or after the pattern makes the match fail.
    const QRegularExpression re(
        QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".+"))));
    return re.match(message).hasMatch();
}

// The record table with its connection through a proxy that cuts the connection at a
// COMMIT: after the server carried it out, or before it reaches the server.
class LostCommitAnswerTest : public BrokenRecModelTest {
protected:
    void SetUp() override
    {
        BrokenRecModelTest::SetUp();
        // The proxy gets the real port to forward to, then the data module is pointed at the port
        // of the proxy. The admin session keeps its own way to the server and can read the table
        // while the proxy refuses connections.
        db::ServerLogin login = testsupport::testLogin();
        proxy = std::make_unique<CommitCuttingProxy>(login.port);
        login.port = proxy->port();
        dm->ErpDB().setLogin(login);
    }
    void TearDown() override
    {
        // Members of this class are destroyed before those of the base class, so without these
        // resets the proxy would go while the data module still holds a connection through it. The
        // order is checker, model, data module, proxy.
        checker.reset();
        model.reset();
        dm.reset();
        proxy.reset();
    }

    // Stores the row in editing; the message of the failure, empty when it was stored.
    QString post()
    {
        try {
            // Only Error is turned into a message; another exception fails the test.
            model->post();
            return {};
        } catch (const Error& e) {
            return e.message();
        }
    }
    QString table()
    {
        // One text for the whole table, rows split by semicolons, such as 1|2021-09-10
        // 08:00:00|L01S01|;2|2021-09-10 08:01:00|L01S02| for two rows with empty remarks. An empty
        // table gives an empty text.
        return admin
            .column(q("SELECT CONCAT(rec_id, '|', rec_time, '|', spindle_num, '|', remark) FROM "
                      "yt_broken_rec ORDER BY rec_id"))
            .join(u';');
    }
    int newRowWithRemark(const char* remark)
    {
        // Leaves the row in editing: the caller sets up the cut first and then calls post().
        const int row = model->append(newRow("0830", "M1"));
        model->setFieldText(row, Field::Spindle, q("l1s1"));
        model->setFieldText(row, Field::Remark, q(remark));
        return row;
    }

    // The cases of ALateCommitNeverMakesAWrongAnswer, right after a server start or not.
    void lateCommitCases(bool justStarted);

    // How the look-ups after lost answers ended since the last forgetLookUps(): stored,
    // not stored, unknown.
    std::array<int, 3> lookUps() const
    {
        std::array<int, 3> counts{};
        for (const Settled how : {Settled::Stored, Settled::NotStored, Settled::Unknown}) {
            const auto i = static_cast<size_t>(how);
            // The model's counters run on, so the state saved by forgetLookUps() is taken off. The
            // enum value is the index, so the order stored, not stored, unknown must match the
            // LookUps values in the tests.
            counts[i] = model->lostAnswerCount(how) - m_before[i];
        }
        return counts;
    }
    void forgetLookUps()
    {
        for (const Settled how : {Settled::Stored, Settled::NotStored, Settled::Unknown})
            m_before[static_cast<size_t>(how)] = model->lostAnswerCount(how);
    }

    std::unique_ptr<CommitCuttingProxy> proxy;

private:
    // Starts at zero, so a test that does not call forgetLookUps() counts from the creation of its
    // model.
    std::array<int, 3> m_before{};
};

using LookUps = std::array<int, 3>;  // stored, not stored, unknown

TEST_F(LostCommitAnswerTest, ANewRowIsLookedUpAndReportedAsTheTableHoldsIt)
{
    const struct {
        const char* name;
        Cut cut;
        bool stored;
    } cases[] = {{"committed, answer lost", Cut::AfterAnswer, true},
                 {"COMMIT lost on the way", Cut::BeforeArrival, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        forgetLookUps();
        model->openInput();
        const int row = newRowWithRemark("r1");
        // Armed after openInput(), because that read ends with a COMMIT of its own, which would be
        // the one cut.
        proxy->cutNextCommit(test.cut);
        const QString error = post();
        EXPECT_EQ(proxy->cuts(), 1);
        if (test.stored) {
            // The store succeeded on the server, so the lost answer must not reach the user as an
            // error.
            EXPECT_EQ(error, q(""));
            EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
            EXPECT_EQ(model->record(row).recId, 1);
            EXPECT_EQ(lookUps(), (LookUps{1, 0, 0}));
        } else {
            EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreNotSavedMessage))
                << error.toStdString();
            EXPECT_EQ(model->state(), BrokenRecModel::State::Insert);
            // Nothing is in doubt any more: the look-up found that the row is not in the table, so
            // it can be stored again.
            EXPECT_FALSE(model->isUnsettled());
            EXPECT_EQ(lookUps(), (LookUps{0, 1, 0}));
            EXPECT_EQ(table(), q(""));
            // Stored again as the user leaves the row again: once.
            EXPECT_EQ(post(), q(""));
        }
        // The id is taken from the model: InnoDB does not give back the number of an insert that
        // was rolled back, so the second attempt may have a higher one.
        EXPECT_EQ(table(), q("%1|2021-09-10 08:30:00|L01S01|r1").arg(model->record(row).recId));
        EXPECT_FALSE(dm->ErpDBTran().isActive());
    }
}

TEST_F(LostCommitAnswerTest, WhileTheServerIsAwayTheRowStaysUnsettledAndIsNeverStoredTwice)
{
    for (const Cut cut : {Cut::AfterAnswer, Cut::BeforeArrival}) {
        SCOPED_TRACE(cut == Cut::AfterAnswer ? "committed, answer lost" : "COMMIT lost");
        testsupport::clearProductionTables();
        forgetLookUps();
        model->openInput();
        const int row = newRowWithRemark("r1");
        proxy->cutNextCommit(cut);
        // The open connection still carries the INSERT up to the cut COMMIT; what fails is the new
        // connection the look-up needs.
        proxy->setRefusing(true);
        const QString error = post();
        EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreUnknownMessage)) << error.toStdString();
        EXPECT_TRUE(error.contains(q("刷新列表")));
        EXPECT_EQ(lookUps(), (LookUps{0, 0, 1}));
        EXPECT_TRUE(model->isUnsettled());
        EXPECT_EQ(model->state(), BrokenRecModel::State::Insert);
        // What the table really holds at this point: the row if the COMMIT arrived, nothing if it
        // did not. The model cannot know which, so both cases give the same message.
        const QString held = cut == Cut::AfterAnswer ? q("1|2021-09-10 08:30:00|L01S01|r1") : q("");
        EXPECT_EQ(table(), held);

        // Leaving the row again while the server is still away changes nothing.
        EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreUnknownMessage));
        EXPECT_TRUE(model->isUnsettled());
        EXPECT_EQ(table(), held);

        proxy->setRefusing(false);
        // With the server in reach the same call settles the row: it finds the row that was
        // stored, or stores it now. Either way there must be exactly one.
        EXPECT_EQ(post(), q(""));
        EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
        EXPECT_FALSE(model->isUnsettled());
        const QStringList rows = admin.column(q("SELECT rec_id FROM yt_broken_rec"));
        // Asserted, since first() below needs a row.
        ASSERT_EQ(rows.size(), 1) << table().toStdString();
        EXPECT_EQ(model->record(row).recId, rows.first().toLongLong());
        EXPECT_EQ(model->record(row).text(Field::Remark), q("r1"));
    }
}

// The answer of a new row is lost and the look-up cannot reach the server; meanwhile
// another inspector corrects the row (it shows on their screen as stored), so the look-up
// cannot tell it is this one; then they delete it. Its absence now does not make it "not
// stored": storing it again would make the row twice.
TEST_F(LostCommitAnswerTest, ANewRowSeenChangedAndThenDeletedIsNeverStoredAgain)
{
    model->openInput();
    newRowWithRemark("mine");
    // The row is in the table, but neither the answer nor the look-up gets through.
    proxy->cutNextCommit(Cut::AfterAnswer);
    proxy->setRefusing(true);
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreUnknownMessage));
    admin.exec(q("UPDATE yt_broken_rec SET spindle_num='L01S02'"));
    proxy->setRefusing(false);
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreChangedMeanwhileMessage));
    admin.exec(q("DELETE FROM yt_broken_rec"));
    // Twice, because the doubt must outlast the first answer: an empty table seen in a later
    // attempt must not turn it into a new insert.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString error = post();
        EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreChangedMeanwhileMessage))
            << error.toStdString();
        EXPECT_TRUE(model->isUnsettled());
        EXPECT_EQ(table(), q(""));
    }
    // Every look-up found the row changed by someone else: never stored, never not stored.
    EXPECT_EQ(lookUps()[0], 0);
    EXPECT_EQ(lookUps()[1], 0);
    EXPECT_GE(lookUps()[2], 1);
    // The user decides: left out, nothing stays in editing.
    model->cancel();
    // The unsettled row was a new one, so cancel() takes it off the list, which was empty before
    // it.
    EXPECT_EQ(model->recordCount(), 0);
    EXPECT_EQ(table(), q(""));
}

TEST_F(LostCommitAnswerTest, ARowChangedAgainBeforeItIsSettledIsChangedNotAddedAgain)
{
    model->openInput();
    const int row = newRowWithRemark("first");
    proxy->cutNextCommit(Cut::AfterAnswer);
    proxy->setRefusing(true);
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreUnknownMessage));
    // The table already holds the row with the remark first, while the model does not know it yet.
    model->setFieldText(row, Field::Remark, q("second"));
    proxy->setRefusing(false);
    // The look-up has to compare with the row as it was sent, not with the text typed since. It
    // then finds id 1, and the new remark goes out as a change of that row.
    EXPECT_EQ(post(), q(""));
    EXPECT_EQ(table(), q("1|2021-09-10 08:30:00|L01S01|second"));
    EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
    EXPECT_EQ(model->record(row).recId, 1);
}

TEST_F(LostCommitAnswerTest, AChangeIsLookedUpAndReportedAsTheTableHoldsIt)
{
    for (const Cut cut : {Cut::AfterAnswer, Cut::BeforeArrival}) {
        SCOPED_TRACE(cut == Cut::AfterAnswer ? "committed, answer lost" : "COMMIT lost");
        testsupport::clearProductionTables();
        fillRows(admin, 2);
        model->openInput();
        // Row 1 of the list is id 2; id 1 is there to show that no other row is touched.
        model->setFieldText(1, Field::Remark, q("changed"));
        proxy->cutNextCommit(cut);
        const QString error = post();
        EXPECT_EQ(proxy->cuts(), 1);
        if (cut == Cut::AfterAnswer) {
            EXPECT_EQ(error, q(""));
            EXPECT_EQ(model->state(), BrokenRecModel::State::Browse);
        } else {
            EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreNotSavedMessage))
                << error.toStdString();
            // The row stays a change in editing, not an insert, and the table below is still as
            // filled.
            EXPECT_EQ(model->state(), BrokenRecModel::State::Edit);
            EXPECT_EQ(table(), q("1|2021-09-10 08:00:00|L01S01|;2|2021-09-10 08:01:00|L01S02|"));
            EXPECT_EQ(post(), q(""));
        }
        EXPECT_EQ(table(), q("1|2021-09-10 08:00:00|L01S01|;2|2021-09-10 08:01:00|L01S02|changed"));
    }
}

TEST_F(LostCommitAnswerTest, ARowChangedElsewhereBeforeTheLookupIsReportedAsUnknown)
{
    // A new row: whether it is the one stored and changed since, or another one that got
    // the id, cannot be told; storing it again could make it twice.
    model->openInput();
    newRowWithRemark("mine");
    proxy->cutNextCommit(Cut::AfterAnswer);
    proxy->setRefusing(true);
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreUnknownMessage));
    // The stored row now differs from the one that was sent, so a comparison by content no longer
    // recognises it.
    admin.exec(q("UPDATE yt_broken_rec SET spindle_num='R02X02'"));
    proxy->setRefusing(false);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString error = post();
        EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreChangedMeanwhileMessage))
            << error.toStdString();
        EXPECT_TRUE(model->isUnsettled());
        // Neither attempt adds a second row or overwrites the other workstation's spindle.
        EXPECT_EQ(table(), q("1|2021-09-10 08:30:00|R02X02|mine"));
    }
    model->cancel();
    EXPECT_EQ(model->recordCount(), 0);

    // A change: unknown as well; left as it is, the next store meets the concurrency check.
    fillRows(admin, 1);
    model->refresh();
    model->setFieldText(1, Field::Remark, q("mine too"));
    proxy->cutNextCommit(Cut::AfterAnswer);
    proxy->setRefusing(true);
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreUnknownMessage));
    admin.exec(q("UPDATE yt_broken_rec SET remark='theirs' WHERE rec_id=2"));
    proxy->setRefusing(false);
    // This attempt ends the doubt about the lost answer without writing. The next one is an
    // ordinary update and is refused because the row no longer has the values that were read.
    EXPECT_TRUE(isMessage(post(), BrokenRecModel::kStoreChangedMeanwhileMessage));
    EXPECT_EQ(post(), BrokenRecStore::kConcurrentChangeMessage);
    EXPECT_EQ(admin.scalar(q("SELECT remark FROM yt_broken_rec WHERE rec_id=2")), q("theirs"));
}

TEST_F(LostCommitAnswerTest, AReadWhoseCommitAnswerIsLostKeepsTheRowsItRead)
{
    for (const Cut cut : {Cut::AfterAnswer, Cut::BeforeArrival}) {
        testsupport::clearProductionTables();
        fillRows(admin, 3);
        proxy->cutNextCommit(cut);
        // The rows have arrived before the COMMIT is sent, and a read changes nothing in the
        // table, so losing this answer must not raise an error or empty the list.
        model->openInput();
        EXPECT_EQ(proxy->cuts(), 1);
        EXPECT_EQ(ids(), (std::vector<qint64>{1, 2, 3}));
        admin.exec(q("DELETE FROM yt_broken_rec WHERE rec_id=3"));
        // The cut is armed again for refresh(), which must show the deletion made in between, not
        // the rows of the earlier read.
        proxy->cutNextCommit(cut);
        model->refresh();
        EXPECT_EQ(proxy->cuts(), 1);
        EXPECT_EQ(ids(), (std::vector<qint64>{1, 2}));
    }
    // Nothing was written, so there was nothing to look up.
    EXPECT_EQ(lookUps(), (LookUps{0, 0, 0}));
}

TEST_F(LostCommitAnswerTest, ADeleteIsLookedUpAndReportedAsTheTableHoldsIt)
{
    const struct {
        const char* name;
        Cut cut;
        bool away;
        // The texts not done and unknown are only marks of this table; the loop below turns them
        // into the model's messages.
        const char* pattern;  // of the error; null when deleted
        const char* tableAfter;
    } cases[] = {
        {"committed, answer lost", Cut::AfterAnswer, false, nullptr, "2"},
        {"COMMIT lost", Cut::BeforeArrival, false, "not done", "1,2"},
        {"committed, server away", Cut::AfterAnswer, true, "unknown", "2"},
        {"COMMIT lost, server away", Cut::BeforeArrival, true, "unknown", "1,2"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        fillRows(admin, 2);
        model->openInput();
        forgetLookUps();
        proxy->cutNextCommit(test.cut);
        proxy->setRefusing(test.away);
        QString error;
        try {
            model->deleteRecord(0);
        } catch (const Error& e) {
            error = e.message();
        }
        // Lifted before the checks, so the next case can connect again.
        proxy->setRefusing(false);
        EXPECT_EQ(proxy->cuts(), 1);
        // A deleted row counts as stored here: the write took effect.
        const LookUps expected = !test.pattern                             ? LookUps{1, 0, 0}
                                 : std::string(test.pattern) == "not done" ? LookUps{0, 1, 0}
                                                                           : LookUps{0, 0, 1};
        EXPECT_EQ(lookUps(), expected);
        if (!test.pattern) {
            EXPECT_EQ(error, q(""));
            EXPECT_EQ(ids(), std::vector<qint64>{2});
        } else {
            const QString& pattern = std::string(test.pattern) == "unknown"
                                         ? BrokenRecModel::kDeleteUnknownMessage
                                         : BrokenRecModel::kDeleteNotDoneMessage;
            EXPECT_TRUE(isMessage(error, pattern)) << error.toStdString();
            // After a failure the row stays in the list, also in the unknown case where the table
            // has already lost it: there the list shows 1 and 2 while the table holds only 2.
            EXPECT_EQ(ids(), (std::vector<qint64>{1, 2}));
        }
        EXPECT_EQ(scalar(q("SELECT GROUP_CONCAT(rec_id ORDER BY rec_id) FROM yt_broken_rec")),
                  q(test.tableAfter));
    }
}

}  // namespace

// The client loses its link at the COMMIT while the server receives the COMMIT a second
// later on the link it kept: what the model reports must be what the table ends up with.
// Also on a server that started a moment ago, whose uptime (in whole seconds) cannot tell
// whether the write's session is of this run or of the one before.
TEST_F(LostCommitAnswerTest, ALateCommitNeverMakesAWrongAnswer)
{
    for (const bool justStarted : {false, true}) {
        SCOPED_TRACE(justStarted ? "server just started" : "server up for a while");
        lateCommitCases(justStarted);
    }
}

void LostCommitAnswerTest::lateCommitCases(bool justStarted)
{
    const auto afterTheLateCommit = [] {
        // Waits 700 milliseconds beyond the proxy's delay, so the held-back COMMIT has reached the
        // server before the table is read.
        std::this_thread::sleep_for(CommitCuttingProxy::kLateDelay +
                                    std::chrono::milliseconds(700));
    };
    const auto restartIf = [&] {
        if (!justStarted)
            return;
        // Called before openInput(), so the model reads and writes on the newly started server and
        // its uptime is still close to zero at the write.
        serverCtl("stop");
        serverCtl("start");
    };
    {
        SCOPED_TRACE("a new row");
        testsupport::clearProductionTables();
        forgetLookUps();
        restartIf();
        model->openInput();
        const int row = newRowWithRemark("late");
        proxy->cutNextCommit(Cut::Late);
        const QString error = post();
        EXPECT_EQ(proxy->cuts(), 1);
        const LookUps seen = lookUps();
        // Exactly one look-up must have ended; the branches below depend on how.
        ASSERT_EQ(seen[0] + seen[1] + seen[2], 1);
        afterTheLateCommit();
        // Both answers are allowed, but each must stay true after the COMMIT has arrived. Not
        // stored means the late COMMIT can no longer take effect, so the table is still empty and
        // storing again gives one row.
        if (seen[1] == 1) {
            EXPECT_TRUE(isMessage(error, BrokenRecModel::kStoreNotSavedMessage))
                << error.toStdString();
            EXPECT_EQ(table(), q("")) << "reported not stored, but it was";
            EXPECT_EQ(post(), q(""));
        } else {
            // Together with the sum of 1 above this rules out unknown: the server was in reach the
            // whole time.
            EXPECT_EQ(seen[0], 1);
            EXPECT_EQ(error, q(""));
        }
        // Waits once more, so a write that still arrives after the second store would show up as
        // an extra row in the last comparison.
        afterTheLateCommit();
        EXPECT_EQ(table(), q("%1|2021-09-10 08:30:00|L01S01|late").arg(model->record(row).recId));
    }
    {
        SCOPED_TRACE("a delete");
        testsupport::clearProductionTables();
        fillRows(admin, 2);
        restartIf();
        model->openInput();
        proxy->cutNextCommit(Cut::Late);
        QString error;
        try {
            model->deleteRecord(0);
        } catch (const Error& e) {
            error = e.message();
        }
        EXPECT_EQ(proxy->cuts(), 1);
        afterTheLateCommit();
        if (error.isEmpty())
            EXPECT_EQ(ids(), std::vector<qint64>{2});
        else
            EXPECT_EQ(ids(), (std::vector<qint64>{1, 2})) << "reported not deleted, but it was";
    }
}
