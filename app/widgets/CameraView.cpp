/*
 * Keeps the latest preview pixmap and paints it at natural size, centred over the black window
 * fill, with the guide lines on top when the flag that came with it is set. It also publishes its
 * own size as one atomic word, so another thread reads width and height together without a lock.
 */
#include "app/widgets/CameraView.h"

#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

CameraView::CameraView(QWidget* parent) : QLabel(parent) {
  QPalette pal = palette();
  pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black));
  setPalette(pal);
  setAutoFillBackground(true);
  setAlignment(Qt::AlignCenter);
  // Seeds the shared size so previewSize matches the widget before any resize event arrives.
  storeSize();
}

QSize CameraView::previewSize() const {
  const uint64_t packed = size_.load(std::memory_order_relaxed);
  return QSize(static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu));
}

void CameraView::storeSize() {
  // Example: 640 × 480 packs to (640 << 32) | 480; the cast to uint32_t keeps height's bits out of
  // the width half.
  const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(width())) << 32) |
                          static_cast<uint32_t>(height());
  size_.store(packed, std::memory_order_relaxed);
}

void CameraView::on_update_image(QPixmap pixmap, bool showCalibrationLine) {
  calibrationLine = showCalibrationLine;
  image = pixmap;
  update();
}

void CameraView::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  if (!image.isNull()) {
    // Integer halves of the difference: an image larger than the view gets negative offsets and is
    // cut equally on both sides, so a 20-wide image in a 10-wide view starts at x = -5.
    const int x0 = (width() - image.width()) / 2, y0 = (height() - image.height()) / 2;
    painter.drawPixmap(x0, y0, image.width(), image.height(), image);
  }
  if (calibrationLine) drawCalibrationLine(painter);
  painter.end();
}

void CameraView::resizeEvent(QResizeEvent*) {
  // Republishes the size before repainting, so the samplers' next frame is scaled to the new size.
  storeSize();
  update();
}

void CameraView::drawCalibrationLine(QPainter& painter) {
  const int w = image.width(), h = image.height();
  const int x0 = (width() - w) / 2, y0 = (height() - h) / 2;
  painter.setPen(QPen(Qt::red));
  // Lines sit an eighth of the image height in from its top and bottom and a quarter of its width
  // in from each side; an 8×8 image at (2, 1) puts them on rows 2 and 8 and columns 4 and 8.
  painter.drawLine(x0, y0 + h / 8, x0 + w, y0 + h / 8);
  painter.drawLine(x0, y0 + h - h / 8, x0 + w, y0 + h - h / 8);
  painter.drawLine(x0 + w / 4, y0, x0 + w / 4, y0 + h);
  painter.drawLine(x0 + w - w / 4, y0, x0 + w - w / 4, y0 + h);
}
