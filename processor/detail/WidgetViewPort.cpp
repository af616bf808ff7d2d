#include "processor/detail/WidgetViewPort.h"

#include "view3d/QNGLWidget.h"

namespace processor_detail {

// Each call reads the widget once: a port that is being unbound answers as an empty view.
bool WidgetViewPort::isInitialized() const {
  osgQt::QNGLWidget* w = widget_.load();
  return w && w->isInitialized();
}
void WidgetViewPort::setDepthView(bool on) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->setDepthView(on);
}
void WidgetViewPort::setTouchEnable(bool on) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->setTouchEnable(on);
}
void WidgetViewPort::home() {
  if (osgQt::QNGLWidget* w = widget_.load()) w->home();
}
void WidgetViewPort::requestRedraw() {
  if (osgQt::QNGLWidget* w = widget_.load()) w->requestRedraw();
}
void WidgetViewPort::setCameraInfo(float fx, float cx, float fy, float cy, float width,
                                   float height) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->setCameraInfo(fx, cx, fy, cy, width, height);
}
// The widget has no background image yet (it comes with its overlays); until then there is
// nothing to show or hide.
void WidgetViewPort::hideBackgroundImage() {}
void WidgetViewPort::showBackgroundImage(const unsigned char*, int, int, int, bool) {}

}  // namespace processor_detail
