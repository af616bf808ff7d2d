/*
 * Implements the view port by forwarding each call to the current QNGLWidget, held in an atomic
 * pointer that setWidget may swap or clear at any time. When the pointer is null, methods fall
 * back in one of four ways: they do nothing, report not initialised, run a layer change directly,
 * or hand back a detached geode. This way callers behave the same with or without a view. Layer
 * changes run under the widget's view mutex.
 */
#include "processor/detail/WidgetViewPort.h"

#include "view3d/QNGLWidget.h"

namespace processor_detail {

// Each call reads the widget once: a port that is being unbound answers as an empty view.
bool WidgetViewPort::isInitialized() const {
  // A local copy, so the null test and the call see the same widget even if setWidget runs in
  // between.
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
void WidgetViewPort::hideBackgroundImage() {
  if (osgQt::QNGLWidget* w = widget_.load()) w->hideBackgroundImage();
}
void WidgetViewPort::showBackgroundImage(const unsigned char* bytes, int width, int height,
                                         int format, bool rotated) {
  if (osgQt::QNGLWidget* w = widget_.load())
    w->showBackgroundImage(bytes, width, height, format, rotated);
}
void WidgetViewPort::setBackgroundImageColor(const osg::Vec4& tint) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->setBackgroundImageColor(tint);
}
osg::ref_ptr<osg::Geode> WidgetViewPort::addGeode() {
  if (osgQt::QNGLWidget* w = widget_.load()) return w->addGeode();
  // Without a view the layer is kept detached, so the caller's state stays consistent.
  return new osg::Geode;
}
void WidgetViewPort::removeGeode(osg::ref_ptr<osg::Geode> layer) {
  // With no widget there is nothing to detach from; a detached layer made by addGeode is freed
  // once its last ref_ptr goes.
  if (osgQt::QNGLWidget* w = widget_.load()) w->removeGeode(layer);
}
void WidgetViewPort::drawRIRPointCloud(osg::Geode* layer, const RIR::PointCloud* cloud,
                                       bool showColour, bool lighting) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->drawRIRPointCloud(layer, cloud, showColour, lighting);
}
void WidgetViewPort::drawRIRTriMesh(osg::Geode* layer, const RIR::TriMesh* mesh,
                                    osg::Texture2D* texture, bool showColour) {
  // Meshes are always drawn filled; this interface offers no other polygon mode.
  if (osgQt::QNGLWidget* w = widget_.load())
    w->drawRIRTriMesh(layer, mesh, texture, osg::PolygonMode::FILL, showColour);
}
void WidgetViewPort::drawMarks(osg::Geode* layer, const std::vector<RIR::Vector3>* marks) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->drawMarks(layer, marks);
}
void WidgetViewPort::changeLayers(const std::function<void()>& change) {
  osgQt::QNGLWidget* w = widget_.load();
  if (w == nullptr) {
    // With no view there is nothing to lock against, so the change runs at once on the caller's
    // thread.
    change();
    return;
  }
  // The lock spans the whole change. Because the view's mutex is a non-recursive std::mutex, the
  // change must not lock it again itself.
  std::lock_guard<std::mutex> lock(w->getViewMutex());
  change();
}
void WidgetViewPort::setModelMatrix(const osg::Matrixd& matrix) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->setModelMatrix(matrix);
}
void WidgetViewPort::showAxis(bool show) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->showAxis(show);
}
void WidgetViewPort::showMessage(const std::vector<std::wstring>& lines) {
  // The widget's three further arguments are always passed as 0.
  if (osgQt::QNGLWidget* w = widget_.load()) w->showMessage(lines, 0, 0, 0);
}
void WidgetViewPort::screenCapture(const std::string& path, int maxWidth) {
  if (osgQt::QNGLWidget* w = widget_.load()) w->screenCapture(path, maxWidth);
}

}  // namespace processor_detail
