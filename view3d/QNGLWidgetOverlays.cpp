// Overlays of the 3D view: the HUD text, the axis gizmo and the colour background.
#include <osg/Texture2D>
#include <osgText/Text>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "view3d/QNGLWidget.h"

namespace osgQt {

namespace {

// An overlay camera: absolute, never takes input focus, culls nothing, unlit.
osg::ref_ptr<osg::Camera> overlayCamera(osg::Camera::RenderOrder order, GLbitfield clearMask) {
  osg::ref_ptr<osg::Camera> camera = new osg::Camera;
  // Absolute reference frame with an identity view: the parent's view and projection are ignored,
  // so the projection each caller sets is all that maps the overlay's coordinates to the screen.
  camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
  camera->setViewMatrix(osg::Matrix::identity());
  // The order number is always 0, so the callers' choice of pre-, nested or post-render alone
  // decides where the overlay is drawn relative to the main scene.
  camera->setRenderOrder(order, 0);
  camera->setClearMask(clearMask);
  // Without event focus, mouse and keyboard events keep going to the main camera and its
  // manipulator.
  camera->setAllowEventFocus(false);
  // NO_CULLING stops small-feature and near/far culling from dropping overlay drawables that sit
  // at the edge of a flat projection.
  camera->setCullingMode(osg::CullSettings::NO_CULLING);
  camera->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  return camera;
}

// Null for a null geode, an empty geode, or a first drawable that is not a Geometry; the
// background quad is always drawable 0 of its geode.
osg::Geometry* firstGeometry(osg::Geode* geode) {
  return geode && geode->getNumDrawables() > 0 ? geode->getDrawable(0)->asGeometry() : nullptr;
}

}  // namespace

// The viewer camera's viewport is already in framebuffer pixels. Before it exists, the widget size
// is scaled by the device pixel ratio instead, so 800 logical pixels at a ratio of 1.5 give 1200.
// Like the other ...Locked methods, it runs with viewMutex already held.
int QNGLWidget::framebufferWidthLocked() const {
  const osg::Viewport* vp = viewer && viewer->getCamera() ? viewer->getCamera()->getViewport() : nullptr;
  return vp ? int(vp->width()) : qRound(width() * devicePixelRatioF());
}

int QNGLWidget::framebufferHeightLocked() const {
  const osg::Viewport* vp = viewer && viewer->getCamera() ? viewer->getCamera()->getViewport() : nullptr;
  return vp ? int(vp->height()) : qRound(height() * devicePixelRatioF());
}

// Does nothing before the viewer and its camera exist. While the background camera clears colour,
// the main camera is set to clear only depth, so the background stays visible.
void QNGLWidget::setMainClearMaskLocked(GLbitfield mask) {
  if (viewer && viewer->getCamera()) viewer->getCamera()->setClearMask(mask);
}

// ---- HUD ----

osg::ref_ptr<osg::Camera> QNGLWidget::getOrCreateHUDCamera() {
  // Takes viewMutex and hands back a counted reference, so the caller keeps the camera alive
  // outside the lock.
  std::lock_guard<std::mutex> lock(viewMutex);
  return getOrCreateHUDCameraLocked();
}

osg::Camera* QNGLWidget::getOrCreateHUDCameraLocked() {
  // Made once. The framebuffer size at creation fixes its viewport and 2D projection here, so
  // later calls return the same camera as it was built.
  if (hudCamera) return hudCamera.get();
  // Null before the scene root exists; every caller checks for it.
  if (!root) return nullptr;
  // Clears only depth, so the HUD text draws over the scene without wiping its colours.
  hudCamera = overlayCamera(osg::Camera::NESTED_RENDER, GL_DEPTH_BUFFER_BIT);
  const int W = framebufferWidthLocked(), H = framebufferHeightLocked();
  hudCamera->setViewport(0, 0, W, H);
  // The projection spans 0..W by 0..H with the origin at the bottom left, so text positions are
  // framebuffer pixels.
  hudCamera->setProjectionMatrixAsOrtho2D(0, W, 0, H);
  root->addChild(hudCamera);
  return hudCamera.get();
}

void QNGLWidget::showMessage(const std::vector<std::wstring>& strings, int /*r*/, int /*g*/,
                             int /*b*/) {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    osg::Camera* hud = getOrCreateHUDCameraLocked();
    if (!hud) return;
    // Falls back to osgText's default font when no font member is set.
    osg::ref_ptr<osgText::Font> textFont = font ? font : osgText::Font::getDefaultFont();
    // The HUD camera's first child is the text geode, made on the first message. Depth testing is
    // off, so text is never hidden behind itself.
    if (hud->getNumChildren() == 0) {
      osg::ref_ptr<osg::Geode> geode = new osg::Geode;
      geode->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
      hud->addChild(geode);
    }
    // If anything other than a geode became child 0, the message is dropped quietly.
    osg::Geode* geode = hud->getChild(0)->asGeode();
    if (!geode) return;
    // One spare text beyond the lines, so a shorter message empties what a longer one showed.
    while (geode->getNumDrawables() <= strings.size()) {
      // Line i sits at y = 40·i + 5, counted up from the bottom, so strings[0] is the lowest line:
      // 5, 45, 85 for three lines. Three strings grow the geode to four texts.
      const unsigned i = geode->getNumDrawables();
      osg::ref_ptr<osgText::Text> text = new osgText::Text;
      text->setFont(textFont);
      // Opaque, with a third of full green and full blue.
      text->setColor(osg::Vec4(0, 1.0f / 3, 1, 1));
      text->setCharacterSize(24);
      // Glyphs are rasterised at 40×40 for a character height of 24 HUD pixels.
      text->setFontResolution(40, 40);
      text->setPosition(osg::Vec3(20, 40.0f * i + 5, 0));
      text->setLayout(osgText::Text::LEFT_TO_RIGHT);
      geode->addDrawable(text);
    }
    // Texts are never removed, so their count only grows; each text past the given strings is set
    // empty.
    for (unsigned k = 0; k < geode->getNumDrawables(); ++k) {
      auto* text = dynamic_cast<osgText::Text*>(geode->getDrawable(k));
      if (text) text->setText(k < strings.size() ? strings[k].c_str() : L"");
    }
  }
  // Asked for after the block ends, when viewMutex is no longer held.
  requestRedraw();
}

// ---- Axis gizmo ----

osg::ref_ptr<osg::Camera> QNGLWidget::getOrCreateAxisCamera() {
  // Takes viewMutex around the locked version, as every public entry here does.
  std::lock_guard<std::mutex> lock(viewMutex);
  return getOrCreateAxisCameraLocked();
}

osg::Camera* QNGLWidget::getOrCreateAxisCameraLocked() {
  if (axisCamera) return axisCamera.get();
  if (!root) return nullptr;
  // Drawn after the main scene into the same framebuffer. It clears depth only, so scene geometry
  // can't hide the gizmo.
  axisCamera = overlayCamera(osg::Camera::POST_RENDER, GL_DEPTH_BUFFER_BIT);
  // With no main viewport, the axis camera stays without one; showAxis then returns before
  // building arrows, and a later call tries again.
  updateAxisCameraSizeLocked();
  root->addChild(axisCamera);
  return axisCamera.get();
}

bool QNGLWidget::updateAxisCameraSize() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return updateAxisCameraSizeLocked();
}

bool QNGLWidget::updateAxisCameraSizeLocked() {
  const osg::Viewport* main = viewer && viewer->getCamera() ? viewer->getCamera()->getViewport() : nullptr;
  // False only when there is no main viewport. True when the axis camera doesn't exist yet, since
  // there is nothing to size.
  if (!main || !axisCamera) return main != nullptr;
  // s is 30% of the main width, capped at 200. A width of 1000 gives s = 200 and a 160×160
  // viewport at x = 840, y = −40. A width of 400 gives s = 120 and 96×96 at x = 304, y = −24. The
  // right edge is flush with the main viewport, and a quarter of the square lies below the
  // framebuffer's bottom edge.
  const double s = std::min(0.3 * main->width(), 200.0);
  // Aspect 1.0 because the viewport is square; fov, zNear and zFar are the widget's own members.
  axisCamera->setProjectionMatrixAsPerspective(fov, 1.0, zNear, zFar);
  axisCamera->setViewport(int(main->width() - 0.8 * s), int(-0.2 * s), int(0.8 * s), int(0.8 * s));
  // Compared with int(0.8·s), the same width the viewport just got, so arrows are rebuilt exactly
  // when that width changes.
  if (axisGeode && axisArrowsWidth != int(0.8 * s)) buildAxisArrowsLocked();
  return true;
}

bool QNGLWidget::updateAxisCameraMatrix() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return updateAxisCameraMatrixLocked();
}

bool QNGLWidget::updateAxisCameraMatrixLocked() {
  // True without an axis camera, since there is nothing to turn.
  if (!axisCamera) return true;
  osg::Vec3d eye, centre, up;
  // Only the direction from the centre to the eye is used, so the lookAt distance of 1.0 doesn't
  // matter.
  viewer->getCamera()->getViewMatrixAsLookAt(eye, centre, up, 1.0);
  const osg::Viewport* vp = axisCamera->getViewport();
  if (!vp) return false;
  const int w = int(vp->width());
  osg::Vec3d d = eye - centre;
  // A zero vector is left as it is, because normalizing it would divide by zero.
  if (d.length() > 0) d.normalize();
  // The eye sits one viewport width away along the main view's direction and looks at the origin
  // with the main up vector. The gizmo turns with the scene but never pans or zooms, and arrows
  // sized from that width fill the same share of the square at any size.
  axisCamera->setViewMatrixAsLookAt(d * w, osg::Vec3d(0, 0, 0), up);
  return true;
}

void QNGLWidget::showAxis(bool show) {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // Hiding only masks the camera and keeps the geode, so showing again skips the rebuild.
    if (!show) {
      if (axisCamera) axisCamera->setNodeMask(0);
      return;
    }
    osg::Camera* camera = getOrCreateAxisCameraLocked();
    if (!camera) return;
    camera->setNodeMask(1);
    // A geode already built is just unmasked, and the camera mask is set too, because either may
    // have been hidden.
    if (axisGeode) {
      axisGeode->setNodeMask(1);
      return;
    }
    // No viewport means no main viewport existed at creation; arrows sized from it can't be built
    // yet.
    if (!camera->getViewport()) return;
    axisGeode = newGeodeLocked();
    buildAxisArrowsLocked();
    camera->addChild(axisGeode);
  }
  requestRedraw();
}

// The arrows are sized in the axis viewport's pixels (its camera looks from its width away), so
// they are built again whenever that width changes: the scan processor shows the gizmo from its
// own thread, at times before the widget's first resize to its place, and arrows built for the
// 100 x 30 a widget starts with kept a seventh of their size.
void QNGLWidget::buildAxisArrowsLocked() {
  // Worked example for fov 30 and W = 160: tan(30°) ≈ 0.577, so the length is ≈ 27.7 and the
  // radius ≈ 5.5, seen from 160 away.
  const int W = int(axisCamera->getViewport()->width());
  const double t = std::tan(fov * osg::PI / 180.0);  // of the whole field of view
  const float length = float(t * W * 0.3);
  // 4% of W, capped at 2: W = 160 gives 2 and W = 30 gives 1. Below W = 25 this is 0, which
  // lineGeometry raises to 1.
  const int lineWidth = int(std::min(W * 0.04, 2.0));
  const float radius = length * 0.2f;
  // The first drawable is newGeodeLocked's own (empty) geometry.
  if (axisGeode->getNumDrawables() > 1) axisGeode->removeDrawables(1, axisGeode->getNumDrawables() - 1);
  const osg::Vec3 origin(0, 0, 0);
  drawRayWithArrowLocked(axisGeode, origin, osg::X_AXIS, length, lineWidth, radius, osg::Vec4(1, 0, 0, 1));
  drawRayWithArrowLocked(axisGeode, origin, osg::Y_AXIS, length, lineWidth, radius, osg::Vec4(0, 1, 0, 1));
  drawRayWithArrowLocked(axisGeode, origin, osg::Z_AXIS, length, lineWidth, radius, osg::Vec4(0, 0, 1, 1));
  // Read by updateAxisCameraSizeLocked to decide whether a resize needs new arrows.
  axisArrowsWidth = W;
}

osg::ref_ptr<osg::Geode> QNGLWidget::getAxisGeode() {
  std::lock_guard<std::mutex> lock(viewMutex);
  // Null until showAxis has built the arrows.
  return axisGeode;
}

// ---- Colour background ----

osg::ref_ptr<osg::Camera> QNGLWidget::getOrCreateBGCamera() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return getOrCreateBGCameraLocked();
}

osg::Camera* QNGLWidget::getOrCreateBGCameraLocked() {
  if (bgCamera) return bgCamera.get();
  if (!root) return nullptr;
  // Rendered before the main camera and clears colour and depth itself, so the main camera then
  // clears depth only.
  bgCamera = overlayCamera(osg::Camera::PRE_RENDER, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const int W = framebufferWidthLocked(), H = framebufferHeightLocked();
  bgCamera->setViewport(0, 0, W, H);
  // Near and far of −1..1 take in the background quad, which lies at z = 0.
  bgCamera->setProjectionMatrixAsOrtho(0, W, 0, H, -1, 1);
  root->addChild(bgCamera);
  // Creating the camera turns the background on unless it is already working. setBGCameraWork sets
  // bgWork first and applies the mask itself.
  if (!bgWork) {
    bgWork = true;
    bgCamera->setNodeMask(1);
    setMainClearMaskLocked(GL_DEPTH_BUFFER_BIT);
  }
  return bgCamera.get();
}

void QNGLWidget::setBGCameraWork(bool work) {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // An unchanged state returns early, with no redraw.
    if (work == bgWork) return;
    bgWork = work;
    // When switching off with no camera built, no camera is made; only the main clear mask is
    // restored.
    if (work || bgCamera) {
      osg::Camera* camera = getOrCreateBGCameraLocked();
      if (!camera) return;
      camera->setNodeMask(work ? 1 : 0);
    }
    setMainClearMaskLocked(work ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  requestRedraw();
}

void QNGLWidget::showBackgroundImage(const unsigned char* colorStream, int width, int height,
                                     int format, bool rotate) {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // Rows arrive top row first, and the TOP_LEFT origin records that.
    if (!bgImage) {
      bgImage = new osg::Image;
      bgImage->setOrigin(osg::Image::TOP_LEFT);
    }
    // Bytes per pixel. Any format other than RGB or RGBA gives 0, so the pixels are left as they
    // were, but the quad and its visibility are still updated.
    const int bytes = format == GL_RGB ? 3 : (format == GL_RGBA ? 4 : 0);
    if (bytes && colorStream && width > 0 && height > 0) {
      const int pixels = width * height;
      const size_t n = size_t(pixels) * bytes;
      // The buffer is reallocated only when the pixel count or pixel size changes. 640×480
      // followed by 480×640 reuses it, but setImage still runs because the dimensions differ.
      const bool fresh = !bgBuffer || pixels != bgBufferPixels || bytes != bgBufferBytes;
      if (fresh) bgBuffer.reset(new unsigned char[n]);
      std::memcpy(bgBuffer.get(), colorStream, n);
      if (fresh || bgImage->s() != width || bgImage->t() != height) {
        // NO_DELETE because bgBuffer owns the memory and the image only points at it; a new buffer
        // must be handed over again.
        bgImage->setImage(width, height, 1, format, format, GL_UNSIGNED_BYTE, bgBuffer.get(),
                          osg::Image::NO_DELETE, 1);
      } else {
        bgImage->dirty();  // same buffer and size: the texture re-uploads the new pixels
      }
      bgBufferPixels = pixels;
      bgBufferBytes = bytes;
    }

    // A quad built earlier is only unmasked. Its texture coordinates keep the rotate of the call
    // that built it, and its corners move later only through adjustBackgroudImagePosition.
    if (bgGeode) {
      bgGeode->setNodeMask(1);
    } else if (osg::Camera* camera = getOrCreateBGCameraLocked()) {
      osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(bgImage);
      texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
      texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
      // The texture keeps the image's own size instead of being scaled to a power of two.
      texture->setResizeNonPowerOfTwoHint(false);
      osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
      // Without a display list and with vertex buffers, the corner changes in
      // adjustBackgroundLocked reach the GPU after the array's dirty().
      quad->setUseDisplayList(false);
      quad->setUseVertexBufferObjects(true);
      osg::StateSet* state = quad->getOrCreateStateSet();
      state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
      state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
      state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
      // Blended in the transparent bin, so an alpha below 1 in bgColor can fade the picture.
      state->setMode(GL_BLEND, osg::StateAttribute::ON);
      state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
      // Four zero corners, placed by adjustBackgroundLocked below.
      quad->setVertexArray(new osg::Vec3Array(4));
      bgPositionDirty = true;
      auto* uv = new osg::Vec2Array;
      // Corners run top-left, bottom-left, bottom-right, top-right, and t = 0 is the buffer's
      // first row. Plain maps the image upright. Rotated puts the image's top-left at the quad's
      // bottom-left and its top edge up the left side, a quarter turn anticlockwise.
      if (rotate) {
        uv->push_back(osg::Vec2(1, 0));
        uv->push_back(osg::Vec2(0, 0));
        uv->push_back(osg::Vec2(0, 1));
        uv->push_back(osg::Vec2(1, 1));
      } else {
        uv->push_back(osg::Vec2(0, 0));
        uv->push_back(osg::Vec2(0, 1));
        uv->push_back(osg::Vec2(1, 1));
        uv->push_back(osg::Vec2(1, 0));
      }
      quad->setTexCoordArray(0, uv, osg::Array::BIND_PER_VERTEX);
      auto* colors = new osg::Vec4Array(1);
      (*colors)[0] = bgColor;
      quad->setColorArray(colors, osg::Array::BIND_OVERALL);
      quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
      bgGeode = new osg::Geode;
      bgGeode->addDrawable(quad);
      camera->addChild(bgGeode);
    }
    if (bgPositionDirty) {
      bgPositionDirty = false;
      adjustBackgroundLocked(width, height, rotate);
    }
    // Showing an image turns the background on, even if it had been switched off.
    if (!bgWork) {
      bgWork = true;
      if (bgCamera) bgCamera->setNodeMask(1);
      setMainClearMaskLocked(GL_DEPTH_BUFFER_BIT);
    }
  }
  requestRedraw();
}

void QNGLWidget::adjustBackgroudImagePosition(int imageWidth, int imageHeight, bool rotate) {
  std::lock_guard<std::mutex> lock(viewMutex);
  adjustBackgroundLocked(imageWidth, imageHeight, rotate);
}

void QNGLWidget::adjustBackgroundLocked(int imageWidth, int imageHeight, bool rotate) {
  osg::Geometry* quad = firstGeometry(bgGeode);
  // Returns without a change when cameraWidth is not positive, the quad or camera is missing, or
  // the image height is zero.
  if (cameraWidth <= 0 || !quad || !bgCamera || imageHeight <= 0) return;
  double left, right, bottom, top, zn, zf;
  // Reads back the ortho bounds set at creation; fails for a projection that isn't orthographic.
  if (!bgCamera->getProjectionMatrixAsOrtho(left, right, bottom, top, zn, zf)) return;
  const int Hv = int(top - bottom);
  // Keeps the image's aspect at full viewport height, with truncation. For a 1200×800 viewport and
  // a 640×480 image, dispW = 1066.
  const int dispW = Hv * imageWidth / imageHeight;
  const int Wv = int(right - left);
  // The shift is the share (cameraWidth/2 − cameraCx)/cameraWidth of dispW. With cameraWidth 640
  // and cameraCx 330 it is int(−16.7) = −16.
  const int offX = int(dispW * (cameraWidth / 2.0f - cameraCx) / cameraWidth);
  const int offY = int(Hv * (cameraHeight / 2.0f - cameraCy) / cameraHeight);
  // Rotated, the quad is Hv wide and dispW tall, and the shifts swap axes, with the x shift
  // negated.
  const int qw = rotate ? Hv : dispW;
  const int qh = rotate ? dispW : Hv;
  const int sx = rotate ? offY : offX;
  const int sy = rotate ? -offX : offY;
  // Centred, then shifted. Continuing the example: x0 = int(67 − 16) = 51, x1 = 1117, and y runs
  // 0..800 when cameraCy is cameraHeight/2. The y shift is subtracted, not added.
  const int x0 = int(left + (Wv - qw) / 2.0f + sx);
  const int y0 = int(bottom + (Hv - qh) / 2.0f - sy);
  const int x1 = x0 + qw, y1 = y0 + qh;
  auto* vertices = dynamic_cast<osg::Vec3Array*>(quad->getVertexArray());
  if (!vertices || vertices->size() != 4) return;
  (*vertices)[0].set(x0, y1, 0);
  (*vertices)[1].set(x0, y0, 0);
  (*vertices)[2].set(x1, y0, 0);
  (*vertices)[3].set(x1, y1, 0);
  // dirty() re-uploads the vertex buffer; dirtyBound recomputes the bounds from the new corners.
  vertices->dirty();
  quad->dirtyBound();
}

void QNGLWidget::hideBackgroundImage() {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // The main camera clears colour again, so the scene's own clear colour comes back.
    if (bgWork) {
      bgWork = false;
      if (bgCamera) bgCamera->setNodeMask(0);
      setMainClearMaskLocked(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The geode is masked too. A later setBGCameraWork(true) shows the camera but not the picture
    // until showBackgroundImage unmasks the geode.
    if (bgGeode) bgGeode->setNodeMask(0);
  }
  requestRedraw();
}

void QNGLWidget::setBackgroundImageColor(osg::Vec4 colour) {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // Stored so that a quad built later takes this colour.
    bgColor = colour;
    osg::Geometry* quad = firstGeometry(bgGeode);
    auto* colors = quad ? dynamic_cast<osg::Vec4Array*>(quad->getColorArray()) : nullptr;
    if (colors && !colors->empty()) {
      (*colors)[0] = colour;
      quad->setColorArray(colors, osg::Array::BIND_OVERALL);
      // dirty() makes the changed colour reach the vertex-buffer drawing.
      colors->dirty();
    }
  }
  requestRedraw();
}

osg::ref_ptr<osg::Geode> QNGLWidget::getBackgroundGeode() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return bgGeode;
}

osg::ref_ptr<osg::Image> QNGLWidget::getBackgroundImage() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return bgImage;
}

bool QNGLWidget::isBackgroundWorking() {
  std::lock_guard<std::mutex> lock(viewMutex);
  // Under viewMutex like every other read of the background state.
  return bgWork;
}

}  // namespace osgQt
