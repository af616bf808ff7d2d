#pragma once

#include <osgViewer/ViewerEventHandlers>

#include <string>

namespace osgQt {

// Writes one captured frame to an image file. The image is what OpenGL reads back: 8-bit RGB or
// RGBA, rows bottom first, each row getRowStepInBytes() long. The picture is scaled down to the
// width limit when it is wider (height scaled by the same factor with integer division,
// bilinear), turned upright, stored as RGB in true colours (alpha dropped), and written in the
// format that the file name's extension selects ("preview.jpg" is JPEG, default settings).
// An empty path, another pixel format or another data type writes nothing. A file that cannot
// be written is logged as an error line with its path.
//
// Not locked: the view sets the path and limit under its viewMutex and runs the operation inside
// a frame drawn under the same lock.
class QNCaptureOperation : public osgViewer::ScreenCaptureHandler::CaptureOperation {
 public:
  // widthLimit: largest width of the written picture in pixels; 0 or less means no limit.
  QNCaptureOperation(const std::string& filePath, int widthLimit);

  void setTarget(const std::string& filePath, int widthLimit);
  const std::string& getFilePath() const { return filePath; }
  int getWidthLimit() const { return widthLimit; }

  void operator()(const osg::Image& image, const unsigned int contextId) override;

 private:
  std::string filePath;
  int widthLimit;
};

}  // namespace osgQt
