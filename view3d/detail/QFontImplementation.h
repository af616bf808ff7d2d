#pragma once

// Internal to view3d: the HUD font over Qt's font engine (Debian's OpenSceneGraph has no osgQt).

#include <QFont>
#include <osgText/Font>

namespace osgQt::detail {

// Each glyph is painted by QPainter into an 8-bit alpha image and handed to the text
// renderer with its size, bearings and advance. Horizontal layout only: no 3-D glyphs, no
// kerning, no vertical metrics.
class QFontImplementation : public osgText::Font::FontImplementation {
 public:
  explicit QFontImplementation(const QFont& font);

  std::string getFileName() const override;
  bool supportsMultipleFontResolutions() const override { return true; }
  osgText::Glyph* getGlyph(const osgText::FontResolution& fontRes, unsigned int charcode) override;
  osgText::Glyph3D* getGlyph3D(const osgText::FontResolution&, unsigned int) override {
    return nullptr;
  }
  osg::Vec2 getKerning(const osgText::FontResolution&, unsigned int, unsigned int,
                       osgText::KerningType) override {
    return osg::Vec2(0, 0);
  }
  bool hasVertical() const override { return false; }

 private:
  QFont font_;
};

}  // namespace osgQt::detail
