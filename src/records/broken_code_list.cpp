#include "records/broken_code_list.h"

#include "db/data_module.h"
#include "records/comma_text.h"

namespace tessavo::records {

const QString BrokenCodeList::kSetting = QStringLiteral("断线记录代码");

QStringList BrokenCodeList::load() const
{
    return fromCommaText(m_dm.GetSetting(kSetting));
}

void BrokenCodeList::save(const QStringList& lines) const
{
    m_dm.SetSetting(kSetting, toCommaText(lines));
}

}  // namespace tessavo::records
