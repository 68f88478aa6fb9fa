/*
 * Reads the machine list and reads or writes named settings in the production database. Each
 * function passes its SQL work to inSharedErpTransaction as a lambda, which fills a local variable
 * of the function where there is a result.
 */
#include "records/shared_settings.h"

#include "db/data_module.h"

namespace tessavo::records {

namespace {

// Runs body with a query in the shared transaction (joined when it is active).
template <typename Fn>
void inSharedErpTransaction(db::TfmDM& dm, Fn&& body)
{
    db::inTransaction(dm.ErpDBTran(), [&] {
        // The query belongs to this block, so body must copy out what it needs before it returns.
        const auto query = dm.NewErpQuery(&dm.ErpDBTran());
        body(*query);
    });
}

}  // namespace

QStringList GetMachineList(db::TfmDM& dm)
{
    QStringList list;
    inSharedErpTransaction(dm, [&](db::TTransactionQuery& q) {
        q.setSql(QStringLiteral("SELECT `number` FROM ct_machine ORDER BY `number`"));
        q.open();
        while (q.next())
            list.append(q.text(0));
    });
    return list;
}

QString GetSetting(db::TfmDM& dm, const QString& name)
{
    QString value;
    inSharedErpTransaction(dm, [&](db::TTransactionQuery& q) {
        q.setSql(QStringLiteral("SELECT `value` FROM ct_config WHERE `name`=:cfg_name"));
        q.bindText(QStringLiteral("cfg_name"), name);
        q.open();
        // Without a row the value stays empty, so callers cannot tell a missing name from an empty
        // setting.
        if (q.next())
            value = q.text(0);
    });
    return value;
}

void SetSetting(db::TfmDM& dm, const QString& name, const QString& value)
{
    inSharedErpTransaction(dm, [&](db::TTransactionQuery& q) {
        // The name fills both code and name. The update part works only through a unique key of
        // the table; without one, each call would add a row.
        q.setSql(QStringList{
            QStringLiteral(
                "INSERT INTO ct_config(`code`, `name`, `value`, `created_at`, `updated_at`)"),
            QStringLiteral(
                "VALUES(:cfg_name, :cfg_name, :cfg_value, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())"),
            QStringLiteral("ON DUPLICATE KEY UPDATE `value`=VALUES(`value`), "
                           "`updated_at`=VALUES(`updated_at`)")});
        q.bindText(QStringLiteral("cfg_name"), name);
        q.bindText(QStringLiteral("cfg_value"), value);
        q.execute();
    });
}

}  // namespace tessavo::records
