#pragma once

#include <QWidget>

class CameraView;
class TavView;
namespace osgQt {
class QNGLWidget;
}

// The application's window until the main window exists: the scan view, filling it. The scan
// view registers its three views with the Singleton when built; building the window also
// starts the scan processor with the scan view's callback.
class StandInWindow : public QWidget {
  Q_OBJECT

 public:
  explicit StandInWindow(QWidget* parent = nullptr);
  ~StandInWindow() override;

  TavView* scanView() const { return scanView_; }
  CameraView* colorView() const;
  CameraView* depthView() const;
  osgQt::QNGLWidget* glWidget() const;

 private:
  TavView* scanView_;
};
