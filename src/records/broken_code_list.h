#pragma once

#include <QString>
#include <QStringList>

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::records {

// The shared list of break codes, one "A=含义" per line, kept for all workstations as one
// setting of ct_config (its lines as comma text).
class BrokenCodeList {
public:
    static const QString kSetting;

    explicit BrokenCodeList(db::TfmDM& dm) : m_dm(dm) {}

    // The lines as stored; throws the database's error.
    QStringList load() const;
    // Stores the lines for all workstations; throws the database's error.
    void save(const QStringList& lines) const;

private:
    db::TfmDM& m_dm;
};

}  // namespace tessavo::records
