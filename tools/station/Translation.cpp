#include "tools/station/Translation.h"

namespace corvanta::station {

bool LoadTranslation(QTranslator& translator, const QLocale& locale)
{
    const bool chinese = locale.language() == QLocale::Chinese;
    return translator.load(chinese ? QStringLiteral(":/i18n/station_zh_CN.qm") : QStringLiteral(":/i18n/station_en.qm"));
}

}  // namespace corvanta::station
