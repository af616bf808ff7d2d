#include "view3d/tests/support/ViewTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <gtest/gtest.h>

namespace view3d_test {

void processEvents(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (timer.elapsed() < milliseconds);
}

std::unique_ptr<osgQt::QNGLWidget> makeShownWidget(int width, int height) {
  auto widget = std::make_unique<osgQt::QNGLWidget>();
  widget->resize(width, height);
  widget->show();
  // grabFramebuffer initialises GL even where the window is never exposed.
  widget->grabFramebuffer();
  processEvents(20);
  return widget;
}

QImage drawFrame(osgQt::QNGLWidget& widget) { return widget.grabFramebuffer(); }

int glErrors(osgQt::QNGLWidget& widget) {
  widget.makeCurrent();
  QOpenGLFunctions* gl = widget.context()->functions();
  int errors = 0;
  while (gl->glGetError() != GL_NO_ERROR && errors < 100) ++errors;
  widget.doneCurrent();
  return errors;
}

tz::Pointcloud makeDeviceRecord(int width, int height, float depth, float spacing) {
  tz::Pointcloud cloud;
  const int n = width * height;
  cloud.resize(n, n, n);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = y * width + x;
      cloud.points()[i] = {(x - width / 2.0f) * spacing, (y - height / 2.0f) * spacing, depth};
      cloud.texcoords()[i] = {(x + 0.5f) / width, (y + 0.5f) / height};
      cloud.normals()[i] = {0, 0, -1};
    }
  }
  return cloud;
}

}  // namespace view3d_test

// Under AddressSanitizer: the GL driver, D-Bus and fontconfig keep allocations until the
// process ends, in libraries (some unloaded by then) that no code of ours owns, so the view's
// GUI tests skip the leak check; everything else in them is still checked.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Under ThreadSanitizer, two lock orders that live inside libraries, each taken on the GUI
// thread alone and reported as potential deadlocks that no code of ours is part of:
// - GDAL, which OpenCV's image codecs load for the capture's writer, takes two of its own
//   mutexes in both orders while it registers its drivers;
// - OpenSceneGraph's render-stage cache of the overlay cameras locks itself, then a camera's
//   observer set when culling, and the other way round when the camera is deleted.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libgdal.so\n"
         "deadlock:osgUtil::RenderStageCache\n";
}
