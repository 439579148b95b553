#include "ui/BoldTextStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>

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

// Synthetic bold as FreeType makes it, from the regular outlines: widened by
// a 24th of the em.
QPainterPath BoldOutline(const QFont& bold, const QPointF& origin, const QString& text)
{
    QFont regular = bold;
    regular.setWeight(QFont::Normal);
    QPainterPath outline;
    outline.addText(origin, regular, text);
    QPainterPathStroker stroker;
    stroker.setWidth(QFontInfo(regular).pixelSize() / 24.0);
    stroker.setJoinStyle(Qt::MiterJoin);
    return outline.united(stroker.createStroke(outline)).simplified();
}

// How thick a horizontal stroke comes out in font, unscaled as on a widget:
// the most ink in one column across 一, drawn by the engine or as outlines.
qint64 StrokeThickness(const QFont& font, bool asOutline)
{
    const QString glyph = QStringLiteral("\u4e00");  // 一: one horizontal stroke
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(glyph) + 8, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QPointF origin(4, 4 + metrics.ascent());
    if (asOutline) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(BoldOutline(font, origin, glyph), Qt::black);
    } else {
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(origin, glyph);
    }
    painter.end();
    qint64 thickest = 0;
    for (int x = 0; x < image.width(); ++x) {
        qint64 ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            ink += 255 - qGray(image.pixel(x, y));
        }
        thickest = std::max(thickest, ink);
    }
    return thickest;
}

// Whether the font engine's own bold, for a face that lacks one, is as heavy
// as FreeType's. Windows' engine is lighter: under Wine it draws the Song
// stand-ins' bold unsmoothed and thinner, and the captions look regular.
// Asked once per face and size, by drawing.
bool EngineMakesBold(const QFont& bold)
{
    static QHash<QString, bool> known;
    const QString key = bold.key();
    const auto found = known.constFind(key);
    if (found != known.constEnd()) {
        return *found;
    }
    // FreeType's own comes within 2 % of the outlines at the window's sizes,
    // Wine's falls 7 % to 18 % short.
    const bool makes = StrokeThickness(bold, false) * 100 >= StrokeThickness(bold, true) * 95;
    known.insert(key, makes);
    return makes;
}

// Laid out as QPainter::drawText(rect, flags, text) lays out one line.
// thicken: the engine's bold falls short, so FreeType's is drawn instead.
void FillText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QBrush& brush, bool thicken)
{
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(rect), flags, text);
    const QPointF origin(box.left(), box.top() + metrics.ascent());
    QPainterPath outline;
    if (thicken) {
        outline = BoldOutline(font, origin, text);
    } else {
        outline.addText(origin, font, text);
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
