#include "view3d/QNCaptureOperation.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "scan/utils/ConsoleLine.h"
#include "scan/utils/ImageUtils.h"

namespace osgQt {

QNCaptureOperation::QNCaptureOperation(const std::string& path, int limit)
    : filePath(path), widthLimit(limit) {}

void QNCaptureOperation::setTarget(const std::string& path, int limit) {
  filePath = path;
  widthLimit = limit;
}

void QNCaptureOperation::operator()(const osg::Image& image, const unsigned int /*contextId*/) {
  if (filePath.empty()) return;
  const GLenum type = image.getDataType();
  const GLenum format = image.getPixelFormat();
  if (type != GL_BYTE && type != GL_UNSIGNED_BYTE) return;
  if (format != GL_RGB && format != GL_RGBA) return;
  if (image.s() <= 0 || image.t() <= 0 || !image.data()) return;

  // Wrapped with its row step, so rows padded for alignment or a longer row length are read
  // where they lie (a plain width-times-channels step would read them skewed or not at all).
  const int channels = format == GL_RGBA ? 4 : 3;
  const cv::Mat frame(image.t(), image.s(), CV_8UC(channels),
                      const_cast<unsigned char*>(image.data()), image.getRowStepInBytes());
  bool written = false;
  try {
    cv::Mat picture = frame;
    if (widthLimit > 0 && widthLimit < frame.cols) {
      // A picture never shrinks to no rows: a strip keeps one.
      const int rows = std::max(1, frame.rows * widthLimit / frame.cols);
      cv::resize(frame, picture, cv::Size(widthLimit, rows), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat upright;
    cv::flip(picture, upright, 0);  // OpenGL's bottom row becomes the first row
    cv::Mat bgr;
    cv::cvtColor(upright, bgr, channels == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    // Saved through a new file: a link at the chosen name is replaced, never written through.
    written = QN::ImageUtils::SaveImage(bgr, filePath);
  } catch (const cv::Exception& e) {
    // Runs inside a frame: an exception would leave paintGL.
    QN_LOG_ERROR("screen capture: %s", e.what());
  }
  if (!written) QN_LOG_ERROR("screen capture: could not write %s", filePath.c_str());
}

}  // namespace osgQt
