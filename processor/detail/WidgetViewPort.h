#pragma once

#include <atomic>

#include "processor/ScanViewPort.h"

namespace osgQt {
class QNGLWidget;
}

namespace processor_detail {

// The processor's view port over the application's 3D view widget (not owned). One lives as
// long as the processor and only its widget changes, so a thread that still holds the port
// while the view is unbound never reaches a freed port.
class WidgetViewPort final : public ScanViewPort {
 public:
  void setWidget(osgQt::QNGLWidget* widget) { widget_ = widget; }

  bool isInitialized() const override;
  void setDepthView(bool on) override;
  void setTouchEnable(bool on) override;
  void home() override;
  void hideBackgroundImage() override;
  void requestRedraw() override;
  void showBackgroundImage(const unsigned char* bytes, int width, int height, int format,
                           bool rotated) override;
  void setCameraInfo(float fx, float cx, float fy, float cy, float width, float height) override;

 private:
  std::atomic<osgQt::QNGLWidget*> widget_{nullptr};
};

}  // namespace processor_detail
