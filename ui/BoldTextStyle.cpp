#include "ui/BoldTextStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace corvanta {

namespace {

bool IsSyntheticBold(const QFont& font)
{
    if (font.weight() < QFont::Bold) {
        return false;
    }
    const QString family = QFontInfo(font).family();
    for (const QString& style : QFontDatabase::styles(family)) {
        if (QFontDatabase::weight(family, style) >= QFont::Bold) {
            return false;
        }
    }
    return true;
}

// How much ink one glyph leaves, drawn unscaled in font.
qint64 Ink(const QFont& font)
{
    const QString glyph = QStringLiteral("\u56fd");  // 国: many strokes, in every CJK face
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(glyph) + 8, metrics.height() + 8, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(4, 4 + metrics.ascent(), glyph);
    painter.end();
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            ink += line[x];
        }
    }
    return ink;
}

// Whether the font engine thickens a bold that the face lacks. FreeType does;
// Windows' engines do not for every face (the Song stand-ins under Wine come
// out regular). Asked once per face and size, by drawing.
bool EngineMakesBold(const QFont& bold)
{
    static QHash<QString, bool> known;
    QFont regular = bold;
    regular.setWeight(QFont::Normal);
    const QString key = regular.key();
    const auto found = known.constFind(key);
    if (found != known.constEnd()) {
        return *found;
    }
    // FreeType's synthetic bold adds about a twelfth of the ink of a CJK glyph.
    const bool makes = Ink(bold) * 100 > Ink(regular) * 104;
    known.insert(key, makes);
    return makes;
}

// Laid out as QPainter::drawText(rect, flags, text) lays out one line.
// thicken: the engine leaves the outlines regular, so they are widened here
// by what FreeType adds to a synthetic bold, a 24th of the em.
void FillText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QBrush& brush, bool thicken)
{
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(rect), flags, text);
    QPainterPath outline;
    outline.addText(box.left(), box.top() + metrics.ascent(), font, text);
    if (thicken) {
        QPainterPathStroker stroker;
        stroker.setWidth(QFontInfo(font).pixelSize() / 24.0);
        stroker.setJoinStyle(Qt::MiterJoin);
        outline = outline.united(stroker.createStroke(outline)).simplified();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, brush);
    painter.restore();
}

}  // namespace

void BoldTextStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                                 bool enabled, const QString& text, QPalette::ColorRole textRole) const
{
    // One line without a mnemonic, as every caption of the window; anything
    // else keeps Qt's own drawing.
    const bool candidate = !text.isEmpty() && IsSyntheticBold(painter->font()) && !text.contains(QLatin1Char('\n'))
                           && !text.contains(QLatin1Char('&')) && (flags & Qt::TextWordWrap) == 0
                           && (enabled || !proxy()->styleHint(SH_DitherDisabledText));
    const bool thicken = candidate && !EngineMakesBold(painter->font());
    if (!candidate || (!thicken && !painter->deviceTransform().isScaling())) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
        return;
    }
    if (!enabled && proxy()->styleHint(SH_EtchDisabledText)) {
        FillText(*painter, rect.translated(1, 1), flags, text, palette.light(), thicken);
    }
    FillText(*painter, rect, flags, text, textRole == QPalette::NoRole ? painter->pen().brush() : palette.brush(textRole),
             thicken);
}

}  // namespace corvanta
