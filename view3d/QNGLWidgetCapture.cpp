// Getting pixels out of the 3D view: the one-frame screen capture and the vertex projection.
#include <osg/Transform>
#include <opencv2/core/mat.hpp>

#include "view3d/QNCaptureOperation.h"
#include "view3d/QNGLWidget.h"
#include "view3d/detail/FboCaptureHandler.h"
#include "view3d/detail/ProjectVertices.h"

namespace osgQt {

bool QNGLWidget::screenCapture(const std::string& filePath, int imageWidthMax) {
  {
    // The path and limit are read by the frame that paintGL draws under this lock.
    std::lock_guard<std::mutex> lock(viewMutex);
    if (!viewer) return false;
    if (captureHandler) {
      captureOperation->setTarget(filePath, imageWidthMax);
    } else {
      captureOperation = new QNCaptureOperation(filePath, imageWidthMax);
      captureHandler = new detail::FboCaptureHandler(captureOperation, this);
      viewer->addEventHandler(captureHandler);
    }
    captureHandler->captureNextFrame(*viewer);
  }
  requestRedraw();  // posted to the GUI thread
  return true;
}

bool QNGLWidget::projectGeometry2Window(osg::ref_ptr<osg::Geometry> geometry, cv::Mat& out) {
  if (!geometry) return false;
  // Under the lock: the camera and the vertex array may be rewritten by other threads.
  std::lock_guard<std::mutex> lock(viewMutex);
  osg::Camera* camera = viewer ? viewer->getCamera() : nullptr;
  const osg::Viewport* vp = camera ? camera->getViewport() : nullptr;
  if (!vp) return false;
  const int columns = 2 * int(vp->width() / 2), rows = 2 * int(vp->height() / 2);
  osg::Matrixd local;
  const osg::NodePathList paths = geometry->getParentalNodePaths();
  if (!paths.empty()) local = osg::computeLocalToWorld(paths.back(), true);
  const osg::Matrixd toWindow = local * camera->getViewMatrix() * camera->getProjectionMatrix() *
                                vp->computeWindowMatrix();
  const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
  detail::projectVertices(vertices && !vertices->empty() ? &vertices->front() : nullptr,
                          vertices ? vertices->size() : 0, toWindow, vp->x(), vp->y(), columns,
                          rows, zFar, out);
  return true;
}

bool QNGLWidget::projectGeode2Window(osg::ref_ptr<osg::Geode> geode, cv::Mat& out) {
  osg::Geometry* geometry =
      geode && geode->getNumDrawables() > 0 ? geode->getDrawable(0)->asGeometry() : nullptr;
  if (!geometry) return false;
  return projectGeometry2Window(geometry, out);
}

}  // namespace osgQt
