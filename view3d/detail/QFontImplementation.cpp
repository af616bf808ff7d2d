#include "view3d/detail/QFontImplementation.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <osgText/Glyph>

#include <cstring>

namespace osgQt::detail {

QFontImplementation::QFontImplementation(const QFont& font) : font_(font) {}

std::string QFontImplementation::getFileName() const { return font_.family().toStdString(); }

osgText::Glyph* QFontImplementation::getGlyph(const osgText::FontResolution& fontRes,
                                              unsigned int charcode) {
  QFont font(font_);
  font.setPixelSize(std::max(1u, fontRes.second));
  const QFontMetrics metrics(font);
  const QString text = QString::fromUcs4(&charcode, 1);
  const QRect bounds = metrics.boundingRect(text);
  const int margin = 1;
  const int width = std::max(1, bounds.width() + 2 * margin);
  const int height = std::max(1, bounds.height() + 2 * margin);

  QImage image(width, height, QImage::Format_Alpha8);
  image.fill(0);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Baseline placed so that the glyph's bounding box starts at the margin.
    painter.drawText(margin - bounds.left(), margin - bounds.top(), text);
  }

  // The text renderer reads rows bottom up.
  auto* data = new unsigned char[size_t(width) * height];
  for (int row = 0; row < height; ++row) {
    std::memcpy(data + size_t(row) * width, image.constScanLine(height - 1 - row), width);
  }
  osg::ref_ptr<osgText::Glyph> glyph = new osgText::Glyph(_facade, charcode);
  glyph->setImage(width, height, 1, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, data,
                  osg::Image::USE_NEW_DELETE, 1);
  glyph->setFontResolution(fontRes);
  // The text renderer takes glyph metrics in character heights (it multiplies them by the
  // text's character size), so pixels are divided by the font resolution.
  const float scale = 1.0f / float(std::max(1u, fontRes.second));
  glyph->setWidth(width * scale);
  glyph->setHeight(height * scale);
  // Bearing: from the pen position on the baseline to the image's bottom-left corner.
  glyph->setHorizontalBearing(
      osg::Vec2(bounds.left() - margin, -(bounds.bottom() + 1) - margin) * scale);
  glyph->setHorizontalAdvance(metrics.horizontalAdvance(text) * scale);
  glyph->setVerticalBearing(osg::Vec2(0, 0));
  glyph->setVerticalAdvance(height * scale);
  return glyph.release();
}

}  // namespace osgQt::detail
