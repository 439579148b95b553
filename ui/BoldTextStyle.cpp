#include "ui/BoldTextStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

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

// Laid out as QPainter::drawText(rect, flags, text) lays out one line.
void FillText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QBrush& brush)
{
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(rect), flags, text);
    QPainterPath outline;
    outline.addText(box.left(), box.top() + metrics.ascent(), font, text);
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
    const bool outline = !text.isEmpty() && painter->deviceTransform().isScaling() && IsSyntheticBold(painter->font())
                         && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('&'))
                         && (flags & Qt::TextWordWrap) == 0 && (enabled || !proxy()->styleHint(SH_DitherDisabledText));
    if (!outline) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
        return;
    }
    if (!enabled && proxy()->styleHint(SH_EtchDisabledText)) {
        FillText(*painter, rect.translated(1, 1), flags, text, palette.light());
    }
    FillText(*painter, rect, flags, text, textRole == QPalette::NoRole ? painter->pen().brush() : palette.brush(textRole));
}

}  // namespace corvanta
