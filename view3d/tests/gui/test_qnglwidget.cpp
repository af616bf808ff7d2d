/*
 * Drives a shown QNGLWidget through its public calls and checks the result on the OSG objects it
 * exposes or on frames read back with drawFrame. The tests cover picture orientation and clear
 * colour, the projection built by setCameraInfo and the orthographic switch, and the home position
 * derived from the scene's bounding sphere. They also cover the touch event filter before and
 * after GL initialisation, viewport sizes under a device pixel ratio, glyph rasterisation and the
 * model transform. Each test makes its own widget; homeEye reads the manipulator's home triple and
 * addSpan gives the scene a known bounding radius.
 */
#include <gtest/gtest.h>

#include <osg/ShapeDrawable>
#include <osgText/Glyph>

#include <cmath>

#include "view3d/osgQtEventFilter.h"

#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::glErrors;
using view3d_test::makeShownWidget;

// The box spans x from -1 to 1 and z from 0 to 1, and the eye sits at y = -5 looking at the origin
// with z up, so the box covers the region above the picture's centre. Row 60 of 240 lies there and
// must be red; row 200 lies below it and must show the blue clear colour, so a flipped read-back
// would swap the two.
TEST(QNGLWidgetFrame, RedBoxReadsBackRedAndUpright) {
  auto widget = makeShownWidget(320, 240);
  ASSERT_TRUE(widget->isInitialized());
  widget->setClearColor(osg::Vec4(0, 0, 1, 1));
  // A red box in the upper half only: reading it back upright puts red at the top.
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  auto* box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 0.5f), 2.0f, 0.1f, 1.0f));
  box->setColor(osg::Vec4(1, 0, 0, 1));
  geode->addDrawable(box);
  geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  widget->getRoot()->addChild(geode);
  widget->getViewer()->getCamera()->setViewMatrixAsLookAt(osg::Vec3(0, -5, 0), osg::Vec3(0, 0, 0),
                                                          osg::Vec3(0, 0, 1));
  // With no manipulator the viewer keeps the look-at matrix set above; a manipulator would
  // overwrite the view matrix on each frame.
  widget->getViewer()->setCameraManipulator(nullptr);
  QImage image = drawFrame(*widget);
  ASSERT_EQ(image.width(), 320);
  const QColor top = image.pixelColor(160, 60);
  const QColor bottom = image.pixelColor(160, 200);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.blue(), 50);
  EXPECT_GT(bottom.blue(), 200);
  EXPECT_EQ(glErrors(*widget), 0);
}

namespace {

// Returns the manipulator's home eye and writes the home centre and up vector only through the
// pointers that are non-null.
osg::Vec3d homeEye(osgQt::QNGLWidget& widget, osg::Vec3d* center = nullptr, osg::Vec3d* up = nullptr) {
  osg::Vec3d eye, c, u;
  widget.getManipulator()->getHomePosition(eye, c, u);
  if (center) *center = c;
  if (up) *up = u;
  return eye;
}

// A geode of two points at +-halfWidth on x: its bounding sphere has radius halfWidth.
osg::ref_ptr<osg::Geode> addSpan(osgQt::QNGLWidget& widget, float halfWidth) {
  // Relies on addGeode giving a geode whose first drawable is a geometry with a Vec3Array vertex
  // array.
  osg::ref_ptr<osg::Geode> geode = widget.addGeode();
  osg::Geometry* geom = geode->getDrawable(0)->asGeometry();
  auto* vertices = static_cast<osg::Vec3Array*>(geom->getVertexArray());
  vertices->push_back(osg::Vec3(-halfWidth, 0, 0));
  vertices->push_back(osg::Vec3(halfWidth, 0, 0));
  geom->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 2));
  // OSG caches the bound, so without dirtying it home() would still see the bound of the empty
  // geometry.
  geom->dirtyBound();
  return geode;
}

}  // namespace

TEST(QNGLWidgetFrame, ClearColourWithoutGlError) {
  auto widget = makeShownWidget(200, 100);
  widget->setClearColor(osg::Vec4(0.2f, 0.4f, 0.6f, 1.0f));
  const QColor c = drawFrame(*widget).pixelColor(100, 50);
  // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153; the tolerance of 2 absorbs rounding in the
  // framebuffer.
  EXPECT_NEAR(c.red(), 51, 2);
  EXPECT_NEAR(c.green(), 102, 2);
  EXPECT_NEAR(c.blue(), 153, 2);
  EXPECT_EQ(glErrors(*widget), 0);
}

TEST(QNGLWidgetCamera, FieldOfViewFromTheDepthCamera) {
  auto widget = makeShownWidget(640, 400);
  // 30 degrees is the field of view before any camera info is given; the perspective parameters
  // read here are the baseline for the checks below.
  EXPECT_FLOAT_EQ(widget->getFov(), 30.0f);
  double fovy, aspect0, n0, f0;
  ASSERT_TRUE(widget->getViewer()->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect0, n0, f0));

  widget->setCameraInfo(400, 320, 400, 200, 640, 400);
  // 53.13 degrees is 2·atan(0.5); the call must change only fovy and leave aspect, near and far as
  // they were.
  EXPECT_NEAR(widget->getFov(), 53.13, 0.01);
  double aspect, n, f;
  ASSERT_TRUE(widget->getViewer()->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, n, f));
  EXPECT_NEAR(fovy, 53.13, 0.01);
  EXPECT_NEAR(aspect, aspect0, 1e-9);
  EXPECT_NEAR(n, n0, 1e-6 * std::max(1.0, n0));
  EXPECT_NEAR(f, f0, 1e-6 * std::max(1.0, f0));

  // Sizes below 1 are ignored; a half-angle of 89.9 degrees is rejected: the fov stays.
  auto other = makeShownWidget(64, 40);
  other->setCameraInfo(400, 320, 400, 200, 640, 0.5f);
  EXPECT_FLOAT_EQ(other->getFov(), 30.0f);
  // Here atan(500 / 1) ≈ 89.89 degrees is the half-angle, so the call must leave the fov at 30.
  other->setCameraInfo(1, 0, 1, 0, 1000, 1000);
  EXPECT_FLOAT_EQ(other->getFov(), 30.0f);
}

TEST(QNGLWidgetCamera, OrthographicExtentIs500NearPlanes) {
  auto widget = makeShownWidget(1000, 500);
  widget->switchOrthoOrPerspective(true);
  EXPECT_TRUE(widget->isOrthoProject());
  double l, r, b, t, n, f;
  ASSERT_TRUE(widget->getViewer()->getCamera()->getProjectionMatrixAsOrtho(l, r, b, t, n, f));
  // With the 30 degree fov, 500·tan(15°) = 133.97 is the half-height, and the 1000 x 500 widget's
  // aspect of 2 doubles it to 267.95 for the half-width.
  EXPECT_NEAR(t, 133.97, 0.01);
  EXPECT_NEAR(b, -133.97, 0.01);
  EXPECT_NEAR(r, 267.95, 0.01);
  widget->switchOrthoOrPerspective(false);
  // Switching back must give a perspective frustum again, which getProjectionMatrixAsFrustum
  // accepts.
  EXPECT_TRUE(widget->getViewer()->getCamera()->getProjectionMatrixAsFrustum(l, r, b, t, n, f));
}

TEST(QNGLWidgetCamera, DepthViewHomeLooksAlongYWithZUp) {
  auto widget = makeShownWidget(320, 240);
  addSpan(*widget, 50.0f);
  // Even with a radius-50 scene present, depth-view home must put the eye at the origin, looking
  // along +Y with +Z up.
  widget->setDepthView(true);
  widget->home();
  osg::Vec3d center, up;
  EXPECT_EQ(homeEye(*widget, &center, &up), osg::Vec3d(0, 0, 0));
  EXPECT_EQ(center, osg::Vec3d(0, 1, 0));
  EXPECT_EQ(up, osg::Vec3d(0, 0, 1));
}

TEST(QNGLWidgetCamera, HomeDistanceFromTheSceneRadius) {
  auto widget = makeShownWidget(400, 400);
  // A distinct starting home makes it visible whether home() changed it.
  widget->getManipulator()->setHomePosition(osg::Vec3d(1, 2, 3), osg::Vec3d(0, 0, 0),
                                            osg::Vec3d(0, 0, 1));
  // Radius 0.05: an error line, the home stays.
  osg::ref_ptr<osg::Geode> tiny = addSpan(*widget, 0.05f);
  widget->home();
  EXPECT_EQ(homeEye(*widget), osg::Vec3d(1, 2, 3));
  // Removing the tiny span keeps its bound out of the next home computation.
  widget->removeGeode(tiny);

  // Radius 0.5 counts as 1.0: with a 30 degree fov the distance is 1 / sin(15 degrees).
  addSpan(*widget, 0.5f);
  widget->home();
  osg::Vec3d center;
  const osg::Vec3d eye = homeEye(*widget, &center);
  EXPECT_NEAR(center.length(), 0.0, 1e-6);
  // 1 / sin(15°) ≈ 3.8637: the eye stands on -Y at that distance from the scene centred on the
  // origin.
  EXPECT_NEAR(eye.y(), -1.0 / std::sin(osg::DegreesToRadians(15.0)), 1e-4);
  EXPECT_NEAR(eye.x(), 0.0, 1e-6);
  EXPECT_NEAR(eye.z(), 0.0, 1e-6);
}

TEST(QNGLWidgetInput, TouchEnableBeforeAndAfterInitialisation) {
  osgQt::QNGLWidget widget;
  // Disabling before GL initialisation creates no filter.
  widget.setTouchEnable(false);
  EXPECT_EQ(widget.getEventFilter(), nullptr);
  // The GL initialisation makes the filter and enables it whatever was asked before.
  widget.resize(64, 64);
  widget.show();
  // grabFramebuffer renders the widget, which runs the GL initialisation that creates the filter.
  widget.grabFramebuffer();
  ASSERT_NE(widget.getEventFilter(), nullptr);
  EXPECT_TRUE(widget.getEventFilter()->isEnabled());
  widget.setTouchEnable(false);
  EXPECT_FALSE(widget.getEventFilter()->isEnabled());
  widget.setTouchEnable(true);
  EXPECT_TRUE(widget.getEventFilter()->isEnabled());

  osgQt::QNGLWidget fresh;
  // Enabling before initialisation, unlike disabling, creates the filter at once.
  fresh.setTouchEnable(true);
  ASSERT_NE(fresh.getEventFilter(), nullptr);
  EXPECT_TRUE(fresh.getEventFilter()->isEnabled());
}

// Run also with QT_SCALE_FACTOR 2 and 1.5 (see the CMake file): viewports are in framebuffer
// pixels, the trackball's mouse range in logical ones.
TEST(QNGLWidgetScale, ViewportsFollowTheFramebuffer) {
  auto widget = makeShownWidget(300, 200);
  // Odd sizes make a fractional ratio round: at 1.5, 401 becomes qRound(601.5) = 602 framebuffer
  // pixels.
  widget->resize(401, 301);
  const QImage image = drawFrame(*widget);
  const qreal ratio = widget->devicePixelRatioF();
  const int W = qRound(401 * ratio), H = qRound(301 * ratio);
  EXPECT_EQ(image.width(), W);
  EXPECT_EQ(image.height(), H);
  const osg::Viewport* vp = widget->getViewer()->getCamera()->getViewport();
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(int(vp->width()), W);
  EXPECT_EQ(int(vp->height()), H);
  const osgGA::GUIEventAdapter* state =
      widget->getGraphicsWindow()->getEventQueue()->getCurrentEventState();
  // The event queue's range stays in logical pixels whatever the ratio.
  EXPECT_FLOAT_EQ(state->getXmax(), 401.0f);
  EXPECT_FLOAT_EQ(state->getYmax(), 301.0f);
  // When the run sets ORVANE_EXPECT_RATIO, the ratio Qt reports must match it, so a scaled run
  // that fell back to 1 fails.
  const QByteArray expected = qgetenv("ORVANE_EXPECT_RATIO");
  if (!expected.isEmpty()) {
    EXPECT_DOUBLE_EQ(ratio, expected.toDouble());
  }
}

TEST(QNGLWidgetFont, ChineseGlyphHasLitPixels) {
  osgQt::QNGLWidget widget;
  osg::ref_ptr<osgText::Font> font = widget.getFont();
  osgText::Glyph* glyph = font->getGlyph(osgText::FontResolution(32, 32), 0x4E2D);  // 中
  ASSERT_NE(glyph, nullptr);
  ASSERT_GT(glyph->s(), 4);
  ASSERT_GT(glyph->t(), 4);
  int lit = 0;
  // Counts bytes above 128 over the whole glyph image: more than 20 means the character was
  // actually rasterised rather than left blank.
  for (unsigned i = 0; i < glyph->getTotalSizeInBytes(); ++i) lit += glyph->data()[i] > 128;
  EXPECT_GT(lit, 20);
  // Metrics are in character heights: a square CJK glyph advances about one.
  EXPECT_GT(glyph->getHorizontalAdvance(), 0.6f);
  EXPECT_LT(glyph->getHorizontalAdvance(), 1.5f);
}

TEST(QNGLWidgetScene, ModelTransformTurnsCameraDataUpright) {
  auto widget = makeShownWidget(64, 64);
  EXPECT_EQ(widget->getScene(), widget->getRoot());
  EXPECT_EQ(widget->getRoot()->getName(), "root_node");
  osg::ref_ptr<osg::MatrixTransform> transform = widget->getModelTransform();
  const osg::Matrixd m = transform->getMatrix();
  // Model +Z becomes world +Y, model -Y world +Z.
  EXPECT_LT((osg::Vec3d(0, 0, 1) * m - osg::Vec3d(0, 1, 0)).length(), 1e-12);
  EXPECT_LT((osg::Vec3d(0, -1, 0) * m - osg::Vec3d(0, 0, 1)).length(), 1e-12);
  // The processor's setter replaces it and the bound follows.
  widget->addGeode();
  widget->setModelMatrix(osg::Matrixd::translate(100, 0, 0));
  // The transform fetched before the call must itself carry the new matrix, so holders of that
  // pointer see the change.
  EXPECT_TRUE(transform->getMatrix() == osg::Matrixd::translate(100, 0, 0));
  // A frame must still draw after the matrix and bound change.
  drawFrame(*widget);
}
