#pragma once

#include <QString>
#include <QStringList>

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::records {

// What the production database keeps for all workstations: the shared settings (ct_config,
// one value per name) and the machine list (ct_machine). Each call runs in the production
// connection's shared transaction: it joins one that is active, otherwise it starts it and
// commits it before it returns. Throws the database's error.

// The machine numbers in the server's order.
QStringList GetMachineList(db::TfmDM& dm);
// The value stored under name; empty when there is none.
QString GetSetting(db::TfmDM& dm, const QString& name);
// Stores value under name (its creation time stays when it replaces a value).
void SetSetting(db::TfmDM& dm, const QString& name, const QString& value);

}  // namespace tessavo::records
