// Every connection talks utf8mb4: characters outside the Basic Multilingual Plane go to
// the server and come back unchanged.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include "db/data_module.h"
#include "db/query.h"
#include "support/test_db.h"

using namespace tessavo;
using testsupport::q;

TEST(ConnectionCharset, KeepsFourByteCharactersOnEveryConnection)
{
    auto dm = testsupport::makeTestDataModule();
    db::Connection own(q("file_lib"), 0);  // as the file library opens its own
    own.setLogin(testsupport::testLogin());
    const std::pair<const char*, db::Connection*> connections[] = {
        {"ErpDB", &dm->ErpDB()}, {"RobotDB", &dm->RobotDB()}, {"own connection", &own}};
    // 早𠮷家: 𠮷 (U+20BB7) takes four bytes in UTF-8.
    const QString text = q("早\xF0\xA0\xAE\xB7家");
    for (const auto& [name, connection] : connections) {
        SCOPED_TRACE(name);
        db::Query query(*connection);
        query.setSql(
            q("SELECT @@character_set_client, @@character_set_connection, "
              "@@character_set_results, HEX(CONVERT(:sent USING utf8mb4)), :back, "
              "CONVERT(X'E697A9F0A0AEB7E5AEB6' USING utf8mb4)"));
        query.bindText(q("sent"), text);
        query.bindText(q("back"), text);
        query.open();
        ASSERT_TRUE(query.next());
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(query.text(column), q("utf8mb4")) << column;
        EXPECT_EQ(query.text(3), q("E697A9F0A0AEB7E5AEB6"));  // the server got the bytes
        EXPECT_EQ(query.text(4), text);                       // and sends them back
        EXPECT_EQ(query.text(5), text);                       // as it does its own
    }
}
