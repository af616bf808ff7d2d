/*
 * GUI tests that render a CameraView through grab() and check pixel colours at offsets worked out
 * from the centring arithmetic. A DragProxy test checks that events still reach the target and
 * that the proxy is owned by it. Filled builds a pixmap whose two halves differ, so a shot shows
 * which image columns landed where.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "app/widgets/CameraView.h"
#include "app/widgets/DragProxy.h"

namespace {

// Columns x < w/2 take the first colour; for w = 20 that is columns 0 to 9.
QPixmap Filled(int w, int h, QColor left, QColor right) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, x < w / 2 ? left : right);
  return QPixmap::fromImage(image);
}

// grab() renders through paintEvent without showing the widget, so no visible window is needed.
QImage Shot(CameraView& view) { return view.grab().toImage(); }

TEST(CameraView, PaintsTheImageCentredUnscaled) {
  CameraView view;
  view.resize(12, 10);
  EXPECT_EQ(Shot(view).pixelColor(6, 5), QColor(Qt::black));  // background only before an image
  view.on_update_image(Filled(8, 8, Qt::blue, Qt::blue), false);
  const QImage shot = Shot(view);
  EXPECT_EQ(shot.pixelColor(2, 1), QColor(Qt::blue));  // x0 = 2, y0 = 1
  // The image covers columns 2 to 9 and rows 1 to 8, so (9, 8) is its last pixel and the next two
  // checks sit just outside it.
  EXPECT_EQ(shot.pixelColor(9, 8), QColor(Qt::blue));
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(10, 9), QColor(Qt::black));
  view.clear();  // the label's own content: the image stays
  EXPECT_EQ(Shot(view).pixelColor(5, 5), QColor(Qt::blue));
  view.resize(8, 10);  // re-centred: x0 = 0
  EXPECT_EQ(Shot(view).pixelColor(0, 1), QColor(Qt::blue));
  EXPECT_EQ(view.previewSize(), QSize(8, 10));  // the size the samplers scale to
}

TEST(CameraView, ALargerImageIsCutEvenly) {
  CameraView view;
  view.resize(10, 4);
  view.on_update_image(Filled(20, 4, Qt::green, Qt::blue), false);
  // x0 = (10 - 20) / 2 = -5, so view column 0 shows the green half and view column 9 the blue
  // half.
  const QImage shot = Shot(view);
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::green));  // image column 5
  EXPECT_EQ(shot.pixelColor(9, 3), QColor(Qt::blue));   // image column 14
}

TEST(CameraView, CalibrationLinesComeAndGoWithTheFlag) {
  CameraView view;
  view.resize(12, 10);
  view.on_update_image(Filled(8, 8, Qt::blue, Qt::blue), true);
  QImage shot = Shot(view);
  // x0 = 2, y0 = 1: rows 2 and 8, columns 4 and 8.
  for (QPoint p : {QPoint(5, 2), QPoint(5, 8), QPoint(4, 5), QPoint(8, 5)})
    EXPECT_EQ(shot.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
  // The lines are one pixel wide and none passes through (5, 5), so the image colour shows there.
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::blue));
  view.on_update_image(Filled(8, 8, Qt::blue, Qt::blue), false);
  shot = Shot(view);
  EXPECT_EQ(shot.pixelColor(5, 2), QColor(Qt::blue));
  // A null image with the flag: the lines collapse to the centre point.
  view.on_update_image(QPixmap(), true);
  shot = Shot(view);
  // With a null image w = h = 0 and the offsets are (12 / 2, 10 / 2) = (6, 5), so each line runs
  // from (6, 5) to itself.
  EXPECT_EQ(shot.pixelColor(6, 5), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::black));
}

// Counts the mouse moves that reach the widget's own handler, to show that the filter lets them
// through.
class MoveCounter : public QWidget {
 public:
  int moves = 0;

 protected:
  void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

TEST(DragProxy, PassesEveryEventAndTracksTheMouse) {
  auto* target = new MoveCounter;
  // Parented to the target, so the test never deletes the proxy itself.
  auto* proxy = new DragProxy(target);
  EXPECT_TRUE(target->hasMouseTracking());
  EXPECT_EQ(proxy->parent(), target);
  proxy->SetBorderWidth(8, 7, 6, 5);
  EXPECT_EQ(proxy->borderLeft() + proxy->borderTop() + proxy->borderRight() + proxy->borderBottom(), 26);
  QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  // sendEvent runs the installed filter before the widget's handler, so a count of 1 shows the
  // filter returned false.
  EXPECT_EQ(target->moves, 1);
  delete target;  // the proxy goes with it
}

}  // namespace
