#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/tz_types/TzSdk.h"

class CameraView;

// Makes one preview picture per frame on the device frame thread, scales it to the bound
// view's size and sends it to the view through a queued connection. Without a bound view a
// frame makes no picture at all (the scanner may stream before the window exists).
class SamplerBase : public QObject {
  Q_OBJECT

 public:
  SamplerBase() = default;
  // Unbinds the old view and binds the new one (null: none). Waits for a picture in flight,
  // so an unbound view may be deleted right after.
  void setCameraView(CameraView* view);
  CameraView* cameraView() const;
  void stop() {}
  // Models "P" and "H" mount the sensor turned: their pictures get a quarter turn back.
  void setRotated(bool on) { rotated = on; }

  virtual void onFrame(std::shared_ptr<tz::IFrame> frame, bool flag) = 0;

  bool stopped = true;  // read by the driver's isPreviewing; nothing changes it

 signals:
  void updateui(int type, int value);
  void updateImage(QPixmap pixmap, bool showCalibrationLine);

 protected:
  // Whether a view is bound, so a frame is worth a picture.
  bool hasView() const;
  // Turns, scales to the view and sends the image.
  void finishPicture(QImage image, bool flag);

 private:
  mutable std::mutex viewMutex_;  // the view pointer and its use on the frame thread
  CameraView* view = nullptr;
  std::atomic<bool> rotated{false};
};

class ColorSampler : public SamplerBase {
  Q_OBJECT

 public:
  void onFrame(std::shared_ptr<tz::IFrame> frame, bool calibrationLine) override;
  // The RGB888 image of a colour frame: raw frames of exactly w x h x 3 bytes, JPEG frames
  // that decode; a null image for anything else.
  static QImage makeImage(const tz::IFrame& frame);
};

// The depth camera's preview: the left infrared image with the pixels that are too near the
// scanner painted dark red; for depth-only frames (format 2) the depth plane in a colour map.
class DepthSampler : public SamplerBase {
  Q_OBJECT

 public:
  void onFrame(std::shared_ptr<tz::IFrame> frame, bool flag) override;
  void setSizes(int depthW, int depthH, int irW, int irH);
  // The picture of a frame before turning and scaling; null for a frame without data or too
  // short for the sizes.
  QImage makeImage(const tz::IFrame& frame);

 private:
  QImage makeInfrared(const tz::IFrame& frame);
  QImage makeColormap(const tz::IFrame& frame) const;

  std::atomic<uint16_t> depthWidth{0}, depthHeight{0}, infraredWidth{0}, infraredHeight{0};
};
