#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <atomic>
#include <cstdint>

// Shows one live preview image: the last image received, painted unscaled and centred on a
// black background, with four red guide lines over it when asked. The images arrive ready
// scaled from the device's preview samplers through a queued connection.
class CameraView : public QLabel {
  Q_OBJECT

 public:
  explicit CameraView(QWidget* parent = nullptr);

  // The view's size as last laid out, readable from any thread (the samplers scale to it on
  // the device thread).
  QSize previewSize() const;
  const QPixmap& currentImage() const { return image; }
  bool calibrationLineShown() const { return calibrationLine; }

 public slots:
  void on_update_image(QPixmap pixmap, bool showCalibrationLine);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void drawCalibrationLine(QPainter& painter);
  void storeSize();

  QPixmap image;
  bool calibrationLine = false;
  std::atomic<uint64_t> size_{0};  // width in the high half, height in the low half
};
