/*
 * Creates the 3D view under parent and returns it typed both ways.
 */
#include "app/startup/detail/GlView.h"

#include "view3d/QNGLWidget.h"

namespace startup_detail {

GlView makeGlView(QWidget* parent) {
  auto* view = new osgQt::QNGLWidget(parent);
  return {view, view};
}

}  // namespace startup_detail
