#pragma once
// Bold captions that stay bold on scaled displays and under engines whose
// synthetic bold is light.

#include <QProxyStyle>

namespace corvanta {

// Draws item texts (label and button captions) in a bold font that its face
// lacks as filled outlines whenever the painter scales, as on a display at
// 125 % or 200 %. Qt's FreeType engine thickens such synthetic bold glyphs by
// a stroke worked out for the font's own pixel size, after the glyph has been
// scaled to the device: at 200 % the added weight is half what it should be
// and the caption looks regular. The outlines are thickened at the font's
// size and scaled with the painter, so the weight is the same at every scale.
// Where the engine's own synthetic bold is lighter than FreeType's (Windows'
// engine under Wine: thinner and unsmoothed), the captions are drawn as
// FreeType's bold outlines at every scale. Otherwise unscaled painting, and
// every face that has a bold of its own, are left to the base style.
class BoldTextStyle : public QProxyStyle {
public:
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

}  // namespace corvanta
