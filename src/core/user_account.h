#pragma once

#include <QString>

namespace tessavo {

// A key that tells the account this process runs as apart from every other account of the
// machine, whatever the accounts are named: the user's SID on Windows ("S-1-5-21-…"), the
// effective user id on other systems.
QString currentUserKey();

}  // namespace tessavo
