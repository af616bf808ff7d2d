#pragma once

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
};
