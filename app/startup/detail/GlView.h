#pragma once

class QWidget;
namespace osgQt {
class QNGLWidget;
}

namespace startup_detail {

// The 3D view, made in a file of its own: its header and the camera SDK's header (which the
// Singleton's header brings in) both define tz::float3 and tz::Pointcloud, so no file may
// include the two.
struct GlView {
  osgQt::QNGLWidget* view;
  QWidget* widget;  // the same object
};
GlView makeGlView(QWidget* parent);

}  // namespace startup_detail
