#pragma once

#include <atomic>

#include "processor/ScanViewPort.h"

namespace osgQt {
class QNGLWidget;
}

namespace processor_detail {

// The processor's view port over the application's 3D view widget (not owned).
class WidgetViewPort final : public ScanViewPort {
 public:
  explicit WidgetViewPort(osgQt::QNGLWidget* widget) : widget_(widget) {}

  bool isInitialized() const override;
  void setDepthView(bool on) override;
  void setTouchEnable(bool on) override;
  void home() override;
  void hideBackgroundImage() override;
  void requestRedraw() override;

 private:
  osgQt::QNGLWidget* widget_;
};

}  // namespace processor_detail
