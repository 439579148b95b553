#pragma once
// The window's language: Simplified Chinese where the locale is Chinese,
// English elsewhere. The texts are written in English; the register map's
// captions and items are its own (Chinese), and English shows them translated.

#include <QLocale>
#include <QTranslator>

namespace corvanta::station {

// Loads the translation the locale takes into translator.
bool LoadTranslation(QTranslator& translator, const QLocale& locale);

}  // namespace corvanta::station
