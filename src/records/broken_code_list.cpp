/*
 * Packs the break code lines into one comma text under a single setting and unpacks them again, so
 * a save writes the whole list.
 */
#include "records/broken_code_list.h"

#include "db/data_module.h"
#include "records/comma_text.h"
#include "records/shared_settings.h"

namespace tessavo::records {

const QString BrokenCodeList::kSetting = QStringLiteral("断线记录代码");

QStringList BrokenCodeList::load() const
{
    return fromCommaText(GetSetting(m_dm, kSetting));
}

void BrokenCodeList::save(const QStringList& lines) const
{
    SetSetting(m_dm, kSetting, toCommaText(lines));
}

}  // namespace tessavo::records
