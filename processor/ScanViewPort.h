#pragma once

#include <functional>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Matrixd>
#include <osg/Texture2D>
#include <osg/Vec4>
#include <osg/ref_ptr>

#include "geometry/foundation/Vector.h"

namespace RIR {
class PointCloud;
class TriMesh;
}  // namespace RIR

// What the scan processor asks of its 3D view: the ready flag and the view operations it calls.
// The adapter over osgQt::QNGLWidget implements it (KrProcessor::bindView); tests bind a
// recording stand-in. Called from the processing thread, the user-interface thread and (the
// background image) the device thread.
class ScanViewPort {
 public:
  virtual ~ScanViewPort() = default;

  // True once the view's OpenGL context has been initialised; nothing is drawn before.
  virtual bool isInitialized() const = 0;
  // Home is the depth camera's own view (while scanning).
  virtual void setDepthView(bool on) = 0;
  // Mouse and key interaction on or off.
  virtual void setTouchEnable(bool on) = 0;
  // Resets the camera to its home position.
  virtual void home() = 0;
  // Shows a camera image behind the scene; the bytes are copied before the call returns.
  // format: GL pixel format (GL_RGB); rotated: the image is turned a quarter turn.
  virtual void showBackgroundImage(const unsigned char* bytes, int width, int height, int format,
                                   bool rotated) = 0;
  // Projection from camera intrinsics (pixels).
  virtual void setCameraInfo(float fx, float cx, float fy, float cy, float width,
                             float height) = 0;
  // Removes the colour image behind the scene.
  virtual void hideBackgroundImage() = 0;
  // Asks for a repaint.
  virtual void requestRedraw() = 0;
  // Tints the colour image behind the scene.
  virtual void setBackgroundImageColor(const osg::Vec4& tint) = 0;

  // ---- Layers: geodes under the model transform ----
  virtual osg::ref_ptr<osg::Geode> addGeode() = 0;
  virtual void removeGeode(osg::ref_ptr<osg::Geode> layer) = 0;
  // Replace the layer's geometry (under the view's own lock). The cloud, mesh and marks stay
  // the caller's; they are copied before the call returns.
  virtual void drawRIRPointCloud(osg::Geode* layer, const RIR::PointCloud* cloud,
                                 bool showColour, bool lighting) = 0;
  virtual void drawRIRTriMesh(osg::Geode* layer, const RIR::TriMesh* mesh,
                              osg::Texture2D* texture, bool showColour) = 0;
  virtual void drawMarks(osg::Geode* layer, const std::vector<RIR::Vector3>* marks) = 0;
  // Runs a change of layer state (materials, visibility, render bins) under the view's lock,
  // so that it never meets a frame being drawn.
  virtual void changeLayers(const std::function<void()>& change) = 0;
  // The model transform of the scene (row-vector convention).
  virtual void setModelMatrix(const osg::Matrixd& matrix) = 0;
  virtual void showAxis(bool show) = 0;
  // Overlay text lines.
  virtual void showMessage(const std::vector<std::wstring>& lines) = 0;
  // Writes the next drawn frame to path, at most maxWidth pixels wide.
  virtual void screenCapture(const std::string& path, int maxWidth) = 0;
};
