#pragma once

// Internal to view3d: the screen-capture handler that reads QOpenGLWidget's framebuffer object.

#include <osg/Camera>
#include <osgViewer/ViewerEventHandlers>

class QOpenGLWidget;

namespace osgQt::detail {

// The stock handler reads GL_BACK, which a framebuffer object does not have
// (GL_INVALID_OPERATION). This one arms a final-draw callback on the viewer's main camera that,
// at the end of the frame, reads the widget's colour attachment (or, with a multisampled
// format, Qt's resolved copy of it) into an RGB osg::Image, rows bottom first, and hands it to
// the capture operation. One frame per captureNextFrame; GL errors of the read are logged and
// none is left behind.
class FboCaptureHandler : public osgViewer::ScreenCaptureHandler {
 public:
  FboCaptureHandler(CaptureOperation* operation, QOpenGLWidget* widget);

  void captureNextFrame(osgViewer::ViewerBase& viewer) override;
  // The screenshot key takes the same path as captureNextFrame; continuous capture (the
  // stock toggle key) would read GL_BACK and is not offered.
  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
  // A capture is armed and its frame not yet drawn.
  bool isArmed() const;

 private:
  class ReadCallback;
  osg::ref_ptr<CaptureOperation> operation;  // the base keeps its own in its stock callback
  osg::ref_ptr<ReadCallback> reader;
  QOpenGLWidget* widget;
};

}  // namespace osgQt::detail
