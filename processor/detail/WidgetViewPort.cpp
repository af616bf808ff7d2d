#include "processor/detail/WidgetViewPort.h"

#include "view3d/QNGLWidget.h"

namespace processor_detail {

bool WidgetViewPort::isInitialized() const { return widget_->isInitialized(); }
void WidgetViewPort::setDepthView(bool on) { widget_->setDepthView(on); }
void WidgetViewPort::setTouchEnable(bool on) { widget_->setTouchEnable(on); }
void WidgetViewPort::home() { widget_->home(); }
// The widget has no background image yet (it comes with its overlays); until then there is
// nothing to hide.
void WidgetViewPort::hideBackgroundImage() {}
void WidgetViewPort::requestRedraw() { widget_->requestRedraw(); }

}  // namespace processor_detail
