#pragma once

#include <QImage>
#include <QString>
#include <memory>

#include "platform/tz_types/TzPointcloud.h"
#include "view3d/QNGLWidget.h"
#include "view3d/tests/support/OutputPath.h"

namespace view3d_test {

// A shown widget of the given logical size with its GL set up (initializeGL has run).
std::unique_ptr<osgQt::QNGLWidget> makeShownWidget(int width, int height);
// Runs the GUI thread's pending events (queued repaints and redraw requests).
void processEvents(int milliseconds = 0);
// A frame drawn now and read back from the widget's framebuffer.
QImage drawFrame(osgQt::QNGLWidget& widget);
// The number of GL errors pending on the widget's context (made current).
int glErrors(osgQt::QNGLWidget& widget);

// A synthetic device record: a width x height grid of points on the plane z = depth,
// texture coordinates covering the colour frame, normals facing the camera (-z).
tz::Pointcloud makeDeviceRecord(int width, int height, float depth, float spacing);
using testsupport::OutputPath;

}  // namespace view3d_test
