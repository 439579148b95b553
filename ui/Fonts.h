#pragma once
// The window's one face, "宋体" (SimSun), at its three sizes, and a stand-in
// where SimSun is not installed.

#include <QFont>
#include <QString>
#include <QStringList>

#include "ui/Layout.h"

namespace corvanta {

inline constexpr char kSongFace[] = "宋体";

// Installed faces that stand in for "宋体", best first: SimSun itself, then
// Song (serif) faces, then any face covering Simplified Chinese.
QStringList SongFaceStandIns();

// Makes "宋体" resolve to the first installed stand-in, inside this program
// only; without it fontconfig picks a Latin face and the Chinese glyphs come
// from an unrelated fallback. Needs a QGuiApplication; safe to call again.
void InstallSongFace();

// "宋体" at the given size, bold or regular, never italic, underlined or struck out.
QFont SongFont(FontSize size, bool bold);

}  // namespace corvanta
