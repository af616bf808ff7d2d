#pragma once

#include <QWidget>

class CameraView;
namespace osgQt {
class QNGLWidget;
}

// The application's window until the scan window exists: the colour and the infrared preview
// side by side above the 3D view. Building it registers the three views with the Singleton and
// starts the scan processor with a callback that drops its notifications.
class StandInWindow : public QWidget {
  Q_OBJECT

 public:
  explicit StandInWindow(QWidget* parent = nullptr);
  ~StandInWindow() override;

  CameraView* colorView() const { return colorView_; }
  CameraView* depthView() const { return depthView_; }
  osgQt::QNGLWidget* glWidget() const { return glWidget_; }

 private:
  void startProcessor();

  CameraView* colorView_;
  CameraView* depthView_;
  osgQt::QNGLWidget* glWidget_;
};
