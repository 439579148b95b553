#include "ui/Fonts.h"

#include <QFontDatabase>

namespace corvanta {

namespace {

// AR PL UMing is a Song face with SimSun's metrics (half-width Latin), so
// "MODBUS" and "115200" fit the lists as designed; Noto Serif CJK SC is the
// Song face of fonts-noto-cjk but its Latin letters are wider. The sans and
// WenQuanYi faces still cover every character the window shows.
constexpr const char* kCandidates[] = {
    "SimSun",
    "NSimSun",
    "AR PL UMing CN",
    "Noto Serif CJK SC",
    "Source Han Serif SC",
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "WenQuanYi Zen Hei",
    "WenQuanYi Micro Hei",
    "Droid Sans Fallback",
};

}  // namespace

QStringList SongFaceStandIns()
{
    QStringList installed;
    for (const char* family : kCandidates) {
        if (QFontDatabase::hasFamily(QString::fromUtf8(family))) {
            installed << QString::fromUtf8(family);
        }
    }
    return installed;
}

void InstallSongFace()
{
    const QString face = QString::fromUtf8(kSongFace);
    if (QFontDatabase::hasFamily(face)) {
        return;
    }
    QFont::removeSubstitutions(face);
    QFont::insertSubstitutions(face, SongFaceStandIns());
}

QFont SongFont(FontSize size, bool bold)
{
    QFont font(QString::fromUtf8(kSongFace));
    font.setPixelSize(static_cast<int>(size));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::Serif);
    return font;
}

}  // namespace corvanta
