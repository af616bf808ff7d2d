/*
 * Captures one frame of a Qt-hosted OpenGL view by hooking the viewer's main camera with a final
 * draw callback. A screenshot key-up or captureNextFrame installs the callback if needed and arms
 * it. On an armed frame, after drawing, it reads the picture from the widget's framebuffer: a
 * multisampled one goes through Qt's grab, a plain one through a direct pixel read. A successful
 * read goes to the CaptureOperation; failures are retried on up to ten frames before it gives up.
 * The handler and the callback share the armed flag, the retry count and the operation.
 */
#include "view3d/detail/FboCaptureHandler.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <osg/Image>
#include <osgViewer/Viewer>

#include <cstring>

#include "scan/utils/ConsoleLine.h"

namespace osgQt::detail {

namespace {
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kFramebufferBinding = 0x8CA6;
constexpr GLenum kSamples = 0x80A9;

// Qt's picture (top row first) as OpenGL would have read it: RGB, rows bottom first.
osg::ref_ptr<osg::Image> bottomUpRgb(const QImage& grabbed) {
  const QImage rgb = grabbed.convertToFormat(QImage::Format_RGB888);
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(rgb.width(), rgb.height(), 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
  for (int row = 0; row < rgb.height(); ++row) {
    std::memcpy(image->data(0, row), rgb.constScanLine(rgb.height() - 1 - row),
                size_t(rgb.width()) * 3);
  }
  return image;
}
}  // namespace

class FboCaptureHandler::ReadCallback : public osg::Camera::DrawCallback {
 public:
  // Keeps the camera's earlier final callback and runs it first, so installing this one doesn't
  // drop it.
  ReadCallback(QOpenGLWidget* w, osg::Camera::DrawCallback* chained) : widget(w), previous(chained) {}

  void operator()(osg::RenderInfo& info) const override {
    if (previous) (*previous)(info);
    if (!armed) return;
    osg::ref_ptr<osg::Image> image = read(info);
    if (!image) {
      // A frame drawn while the context or viewport is not ready: the next one is read.
      if (++failures < kReadTries) return;
      QN_LOG_ERROR("screen capture: no frame could be read in %d tries", kReadTries);
    }
    armed = false;
    failures = 0;
    // The operation gets the image and the context ID only after a read that succeeded.
    if (image && operation) (*operation)(*image, info.getContextID());
  }

  static constexpr int kReadTries = 10;
  // Mutable because the draw callback's operator() is const.
  mutable bool armed = false;
  mutable int failures = 0;
  osg::ref_ptr<CaptureOperation> operation;

 private:
  osg::ref_ptr<osg::Image> read(osg::RenderInfo& info) const {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return nullptr;
    QOpenGLFunctions* gl = context->functions();
    // Errors left by the frame are reported apart, so the read's own are told by themselves.
    for (GLenum error; (error = gl->glGetError()) != GL_NO_ERROR;) {
      QN_LOG_ERROR("screen capture: GL error 0x%x left by the frame", error);
    }
    // A multisampled framebuffer cannot be read directly: Qt resolves it into a plain one
    // (grabFramebuffer does not draw again while paintGL runs).
    GLint samples = 0;
    gl->glGetIntegerv(kSamples, &samples);
    // Qt's grab resolves the samples; the result is turned into bottom-up RGB to match a direct
    // read.
    if (samples > 0) return bottomUpRgb(widget->grabFramebuffer());
    const osg::Camera* camera = info.getCurrentCamera();
    const osg::Viewport* viewport = camera ? camera->getViewport() : nullptr;
    if (!viewport) return nullptr;
    GLint bound = 0;
    gl->glGetIntegerv(kFramebufferBinding, &bound);
    // QOpenGLWidget draws into its own framebuffer object, not 0. It is bound for the read if
    // another one is bound, and the binding is restored afterwards.
    const GLuint fbo = widget->defaultFramebufferObject();
    if (GLuint(bound) != fbo) gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glReadBuffer(kColorAttachment0);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Packing 1 keeps rows unpadded for widths where width·3 is not a multiple of 4.
    image->readPixels(int(viewport->x()), int(viewport->y()), int(viewport->width()),
                      int(viewport->height()), GL_RGB, GL_UNSIGNED_BYTE, 1);
    if (GLuint(bound) != fbo) gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    bool failed = false;
    for (GLenum error; (error = gl->glGetError()) != GL_NO_ERROR;) {
      QN_LOG_ERROR("screen capture: GL error 0x%x while reading the frame", error);
      failed = true;
    }
    // Any GL error raised by the read discards the image, and the frame counts as a failed try.
    return failed ? nullptr : image;
  }

  QOpenGLWidget* widget;
  osg::ref_ptr<osg::Camera::DrawCallback> previous;
};

FboCaptureHandler::FboCaptureHandler(CaptureOperation* op, QOpenGLWidget* w)
    : osgViewer::ScreenCaptureHandler(op, 1), operation(op), widget(w) {}

void FboCaptureHandler::captureNextFrame(osgViewer::ViewerBase& viewerBase) {
  auto* viewer = dynamic_cast<osgViewer::Viewer*>(&viewerBase);
  osg::Camera* camera = viewer ? viewer->getCamera() : nullptr;
  if (!camera) return;
  // Reinstalled when another callback has replaced this one, chaining whatever is set now.
  if (!reader || camera->getFinalDrawCallback() != reader.get()) {
    reader = new ReadCallback(widget, camera->getFinalDrawCallback());
    camera->setFinalDrawCallback(reader);
  }
  reader->operation = operation;
  reader->armed = true;
  // Each request starts with a fresh allowance of ten tries.
  reader->failures = 0;
}

bool FboCaptureHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) {
  // Other events return false so the other handlers still see them.
  if (ea.getEventType() != osgGA::GUIEventAdapter::KEYUP) return false;
  if (ea.getKey() != getKeyEventTakeScreenShot()) return false;
  osgViewer::View* view = dynamic_cast<osgViewer::View*>(&aa);
  if (!view || !view->getViewerBase()) return false;
  captureNextFrame(*view->getViewerBase());
  return true;
}

// True from arming until a read succeeds or the tries run out.
bool FboCaptureHandler::isArmed() const { return reader && reader->armed; }

}  // namespace osgQt::detail
