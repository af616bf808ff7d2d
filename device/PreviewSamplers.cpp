/*
 * Turns SDK frames into preview pictures for a bound view. Each sampler's makeImage builds a
 * QImage from the frame; finishPicture then turns it if asked, scales it to the view's preview
 * size and emits it as a pixmap. One mutex guards the view pointer both when binding and while
 * emitting, so the view cannot be swapped between reading its size and sending the picture. Colour
 * frames are raw RGB or JPEG. Depth frames become an infrared picture with small depth values
 * tinted, or a colour map when format 2 carries no infrared plane.
 */
#include "device/PreviewSamplers.h"

#include <QTransform>
#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "app/widgets/CameraView.h"
#include "device/Colorizer.h"
#include "scan/utils/QuenbyUtils.h"

void SamplerBase::setCameraView(CameraView* newView) {
  std::lock_guard<std::mutex> lock(viewMutex_);
  if (view) disconnect(this, &SamplerBase::updateImage, view, &CameraView::on_update_image);
  // The connection is queued: the signal is emitted on the frame thread, and the slot runs in the
  // view's thread.
  if (newView) connect(this, &SamplerBase::updateImage, newView, &CameraView::on_update_image, Qt::QueuedConnection);
  view = newView;
}

CameraView* SamplerBase::cameraView() const {
  std::lock_guard<std::mutex> lock(viewMutex_);
  return view;
}

bool SamplerBase::hasView() const { return cameraView() != nullptr; }

void SamplerBase::finishPicture(QImage image, bool flag) {
  if (image.isNull()) return;
  // Turned by -90 degrees before scaling, so the fit uses the turned width and height.
  if (rotated.load()) image = image.transformed(QTransform().rotate(-90));
  std::lock_guard<std::mutex> lock(viewMutex_);
  if (!view) return;
  // Scaled as an image, then made a pixmap: the same picture as scaling the pixmap, and the
  // frame thread does no pixmap work at full size.
  const QSize target = view->previewSize();
  if (target.width() > 0 && target.height() > 0)
    image = image.scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
  emit updateImage(QPixmap::fromImage(image), flag);
}

QImage ColorSampler::makeImage(const tz::IFrame& frame) {
  const uint8_t* data = frame.getData();
  const int w = frame.getWidth(), h = frame.getHeight(), size = frame.getSize();
  if (!data || w <= 0 || h <= 0 || size <= 0) return {};
  if (frame.getFormat() != 0) {
    if (static_cast<long long>(size) != 3LL * w * h) return {};
    QImage image(w, h, QImage::Format_RGB888);
    // Copied row by row because QImage pads each scan line to four bytes; for example, w = 5 gives
    // 15 data bytes in a 16-byte line.
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), data + static_cast<size_t>(y) * w * 3, w * 3);
    return image;
  }
  QImage image;
  if (!image.loadFromData(data, size, "JPEG")) return {};
  return image.convertToFormat(QImage::Format_RGB888);
}

void ColorSampler::onFrame(std::shared_ptr<tz::IFrame> frame, bool calibrationLine) {
  if (!frame || !hasView()) return;
  finishPicture(makeImage(*frame), calibrationLine);
}

void DepthSampler::setSizes(int depthW, int depthH, int irW, int irH) {
  // Narrowed to 16 bits, so 70000 becomes 4464 and -1 becomes 65535.
  depthWidth = static_cast<uint16_t>(depthW);
  depthHeight = static_cast<uint16_t>(depthH);
  infraredWidth = static_cast<uint16_t>(irW);
  infraredHeight = static_cast<uint16_t>(irH);
}

void DepthSampler::onFrame(std::shared_ptr<tz::IFrame> frame, bool) {
  if (!frame || !hasView()) return;
  // The calibration-line flag is ignored; depth pictures are always emitted with false.
  finishPicture(makeImage(*frame), false);
}

QImage DepthSampler::makeImage(const tz::IFrame& frame) {
  if (!frame.getData() || frame.getSize() <= 0) return {};
  // Format 2 carries no infrared plane: its depth plane is shown in the colour map instead.
  return frame.getFormat() == 2 ? makeColormap(frame) : makeInfrared(frame);
}

QImage DepthSampler::makeInfrared(const tz::IFrame& frame) {
  const int dw = depthWidth, dh = depthHeight, iw = infraredWidth, ih = infraredHeight;
  if (iw == 0 || ih == 0) return {};
  // The infrared plane starts after iw x ih x 2 bytes. For example, 640 x 400 puts it at byte
  // 512000 and needs 768000 bytes in all.
  const size_t depthBytes = static_cast<size_t>(iw) * ih * 2;
  const size_t size = static_cast<size_t>(frame.getSize());
  if (size < depthBytes + static_cast<size_t>(iw) * ih) return {};
  const uint8_t* data = frame.getData();

  cv::Mat grey(ih, iw, CV_8UC1, const_cast<uint8_t*>(data + depthBytes));
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);

  // How many infrared pixels share one depth pixel along each axis. For example, 640 / 320 = 2, so
  // infrared (r, c) reads depth (r / 2, c / 2); an infrared width smaller than the depth width
  // gives 0 and no mask.
  const int factor = dw > 0 ? iw / dw : 0;
  // Only while every depth index of the mask lies inside the frame's depth plane.
  const bool maskable = factor > 0 && dh > 0 && static_cast<size_t>(dw) * dh * 2 <= size &&
                        (ih - 1) / factor < dh && (iw - 1) / factor < dw;
  if (maskable) {
    // One thread (the frame thread) uses these; the mask is made anew when the size changes.
    static cv::Mat maskDepth;
    static cv::Mat maskDilateKernel;
    if (maskDilateKernel.empty()) maskDilateKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    if (maskDepth.rows != ih || maskDepth.cols != iw) maskDepth = cv::Mat(ih, iw, CV_8UC1);
    for (int r = 0; r < ih; ++r) {
      uint8_t* out = maskDepth.ptr<uint8_t>(r);
      const uint8_t* row = data + static_cast<size_t>(r / factor) * dw * 2;
      for (int c = 0; c < iw; ++c) {
        int16_t value;
        std::memcpy(&value, row + static_cast<size_t>(c / factor) * 2, sizeof value);
        // Depth values below 200, zero and negatives included, mark the pixel; the dilation then
        // widens each mark by one pixel on every side.
        out[c] = value < 200 ? 1 : 0;
      }
    }
    cv::dilate(maskDepth, maskDepth, maskDilateKernel);
    // Marked pixels are painted (128, 16, 16) in RGB order over the grey picture.
    rgb.setTo(cv::Scalar(128, 16, 16), maskDepth);
  }

  QImage image(iw, ih, QImage::Format_RGB888);
  for (int y = 0; y < ih; ++y) std::memcpy(image.scanLine(y), rgb.ptr(y), static_cast<size_t>(iw) * 3);
  return image;
}

QImage DepthSampler::makeColormap(const tz::IFrame& frame) const {
  const int w = depthWidth, h = depthHeight;
  if (w == 0 || h == 0 || static_cast<size_t>(frame.getSize()) < static_cast<size_t>(w) * h * 2) return {};
  // Built once for the process and shared by every sampler.
  static const tz::colorizer map = [] {
    tz::colorizer c(0, 5000);
    c.initColormap(4000);
    return c;
  }();
  const std::vector<tz::float3>& table = map.table();
  const float scale = QN::QuenbyUtils::sPointZScale;
  const float range = static_cast<float>(map.maximum() - map.minimum());
  const uint8_t* data = frame.getData();
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = image.scanLine(y);
    for (int x = 0; x < w; ++x, out += 3) {
      uint16_t value;
      std::memcpy(&value, data + (static_cast<size_t>(y) * w + x) * 2, sizeof value);
      const float z = value * scale;
      if (z > 0) {
        // For a minimum of 0 and a maximum of 5000, z = 2500 gives t = 0.5 and table entry 2000.
        // Values outside the range are clamped to the ends.
        float t = range == 0 ? 0.0f : (z - map.minimum()) / range;
        t = std::clamp(t, 0.0f, 1.0f);
        const tz::float3& c = table[static_cast<size_t>(t * 4000)];
        out[0] = static_cast<uint8_t>(c.x);
        out[1] = static_cast<uint8_t>(c.y);
        out[2] = static_cast<uint8_t>(c.z);
      } else {
        // Zero or negative z is shown black.
        out[0] = out[1] = out[2] = 0;
      }
    }
  }
  return image;
}
