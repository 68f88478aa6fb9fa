// The SQL store of the record table on its own, against the test server: what a write
// answers, stale copies refused, and a lost COMMIT answer reported instead of thrown.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include "db/data_module.h"
#include "records/broken_rec_store.h"
#include "support/commit_cutting_proxy.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::records;
using testsupport::CommitCuttingProxy;
using testsupport::q;

namespace {

// Runs the store on a connection that passes through a proxy able to cut a COMMIT, while the admin
// session, made before the proxy exists, reads the table without it. SetUp points the data module
// at the proxy's port and then builds the store, so a test can arm a cut, write through the store
// and see what really reached the table. The tests rely on clearProductionTables: each expects the
// first inserted row to get id 1.
class BrokenRecStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        const db::ServerLogin login = testsupport::testLogin();
        proxy = std::make_unique<CommitCuttingProxy>(login.port);
        dm = testsupport::makeTestDataModule();
        db::ServerLogin viaProxy = login;
        viaProxy.port = proxy->port();
        dm->ErpDB().setLogin(viaProxy);
        store = std::make_unique<BrokenRecStore>(*dm);
    }
    void TearDown() override
    {
        // Reverse order of making: the store was built on the data module, and the module connects
        // through the proxy.
        store.reset();
        dm.reset();
        proxy.reset();
    }

    static BrokenRecord record(const char* machine, const char* spindle)
    {
        BrokenRecord r;
        r.setTime(toWall(2021, 9, 10, 8, 30, 0));
        r.setValue(Field::Machine, q(machine));
        r.setValue(Field::Spindle, q(spindle));
        return r;
    }
    QString table()
    {
        // CONCAT_WS leaves out NULL arguments together with their separator. Two empty texts at
        // the end give "L01S01||", while a NULL among them would give one bar less, so the text
        // also shows that the columns hold no NULL.
        return admin
            .column(q("SELECT CONCAT_WS('|', rec_id, rec_time, machine_num, spindle_num, pos1, "
                      "remark) FROM yt_broken_rec ORDER BY rec_id"))
            .join(u';');
    }
    // Gives the message of a refused write, or an empty text when the write goes through, which
    // then differs from the expected message. Exceptions of other types are not caught here and
    // fail the test.
    QString refusal(const std::function<void()>& write)
    {
        try {
            write();
            return {};
        } catch (const Error& e) {
            return e.message();
        }
    }

    testsupport::AdminSession admin{q("newcrm")};
    std::unique_ptr<CommitCuttingProxy> proxy;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<BrokenRecStore> store;
};

}  // namespace

TEST_F(BrokenRecStoreTest, WritesAnswerTheRowAsTheTableHoldsItAndRefuseStaleCopies)
{
    const BrokenRecStore::Written inserted = store->insert(record("M1", "L01S01"));
    EXPECT_FALSE(inserted.lost);
    EXPECT_EQ(inserted.row.recId, 1);
    // The fields left out take the table's defaults: empty text, not null.
    EXPECT_EQ(inserted.row.value(Field::Pos1), std::optional<QString>(QString()));
    EXPECT_EQ(table(), q("1|2021-09-10 08:30:00|M1|L01S01||"));

    BrokenRecord changed = inserted.row;
    changed.setValue(Field::Pos1, q("A"));
    const BrokenRecStore::Written updated = store->update(inserted.row, changed);
    EXPECT_FALSE(updated.lost);
    EXPECT_TRUE(updated.row.sameValues(changed));
    EXPECT_EQ(table(), q("1|2021-09-10 08:30:00|M1|L01S01|A|"));

    // The copy read before the change is stale now: neither a change nor a delete goes
    // through with it, and the table stays as it is.
    BrokenRecord stale = inserted.row;
    stale.setValue(Field::Remark, q("旧的"));
    EXPECT_EQ(refusal([&] { store->update(inserted.row, stale); }),
              BrokenRecStore::kConcurrentChangeMessage);
    EXPECT_EQ(refusal([&] { store->remove(inserted.row); }),
              BrokenRecStore::kConcurrentChangeMessage);
    EXPECT_EQ(table(), q("1|2021-09-10 08:30:00|M1|L01S01|A|"));
    EXPECT_FALSE(dm->ErpDBTran().isActive());

    // False means that no answer was lost. The copy from the update still matches the table, so
    // this delete is accepted where the older copy was refused.
    EXPECT_FALSE(store->remove(updated.row));
    EXPECT_EQ(table(), QString());
    EXPECT_FALSE(store->find(1));
}

TEST_F(BrokenRecStoreTest, ALostCommitAnswerIsReportedWithWhatTheWriteRead)
{
    const struct {
        const char* name;
        CommitCuttingProxy::Cut cut;
        bool carriedOut;
    } cases[] = {{"committed, answer lost", CommitCuttingProxy::Cut::AfterAnswer, true},
                 {"COMMIT lost on the way", CommitCuttingProxy::Cut::BeforeArrival, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        proxy->cutNextCommit(test.cut);
        const BrokenRecStore::Written inserted = store->insert(record("M2", "L02S02"));
        // One in both rounds, although the first round cuts two COMMITs (insert and delete), so
        // this is not a running total.
        EXPECT_EQ(proxy->cuts(), 1);
        ASSERT_TRUE(inserted.lost);
        EXPECT_FALSE(inserted.lost->reason.isEmpty());
        EXPECT_EQ(inserted.row.recId, 1) << "read back before the COMMIT";
        // Both cases report a lost answer and id 1; looking in the table is what tells them apart.
        const std::optional<BrokenRecord> found = store->find(1);
        EXPECT_EQ(found.has_value(), test.carriedOut);
        if (found) {
            EXPECT_TRUE(found->sameValues(inserted.row));
        }

        // With BeforeArrival the insert never took effect, so there is no row to delete and the
        // second half runs for AfterAnswer alone.
        if (!found)
            continue;
        proxy->cutNextCommit(test.cut);
        const std::optional<BrokenRecStore::LostAnswer> lost = store->remove(*found);
        ASSERT_TRUE(lost);
        EXPECT_EQ(store->find(1).has_value(), !test.carriedOut);
    }
}
