#include <gtest/gtest.h>

#include <osg/LineWidth>
#include <osg/ShapeDrawable>
#include <osgText/Text>

#include <string>
#include <vector>

#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::glErrors;
using view3d_test::makeShownWidget;

namespace {

osgText::Text* hudText(osgQt::QNGLWidget& widget, unsigned i) {
  osg::Geode* geode = widget.getOrCreateHUDCamera()->getChild(0)->asGeode();
  return i < geode->getNumDrawables() ? dynamic_cast<osgText::Text*>(geode->getDrawable(i)) : nullptr;
}

unsigned hudTextCount(osgQt::QNGLWidget& widget) {
  return widget.getOrCreateHUDCamera()->getChild(0)->asGeode()->getNumDrawables();
}

std::vector<osg::Vec3> quadOf(osgQt::QNGLWidget& widget) {
  osg::Geometry* quad = widget.getBackgroundGeode()->getDrawable(0)->asGeometry();
  const auto* v = static_cast<const osg::Vec3Array*>(quad->getVertexArray());
  return std::vector<osg::Vec3>(v->begin(), v->end());
}

GLbitfield mainClearMask(osgQt::QNGLWidget& widget) {
  return widget.getViewer()->getCamera()->getClearMask();
}

TEST(Overlays, GizmoViewportAndArrowsFollowTheWidth) {
  struct Case {
    int width;
    osg::Vec4 viewport;
  };
  for (const Case& c : {Case{1000, {840, -40, 160, 160}}, Case{400, {304, -24, 96, 96}}}) {
    SCOPED_TRACE(c.width);
    auto widget = makeShownWidget(c.width, 300);
    widget->showAxis(true);
    osg::ref_ptr<osg::Camera> camera = widget->getOrCreateAxisCamera();
    const osg::Viewport* vp = camera->getViewport();
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(osg::Vec4(vp->x(), vp->y(), vp->width(), vp->height()), c.viewport);
    EXPECT_EQ(camera->getRenderOrder(), osg::Camera::POST_RENDER);
    EXPECT_EQ(camera->getNodeMask(), 1u);
    osg::ref_ptr<osg::Geode> arrows = widget->getAxisGeode();
    ASSERT_TRUE(arrows);
    ASSERT_EQ(arrows->getNumDrawables(), 7u);
    if (c.width == 1000) {
      // fov 30, W 160: length tan(30 degrees) * 160 * 0.3, width 2, radius a fifth.
      const auto* x = static_cast<const osg::Vec3Array*>(arrows->getDrawable(1)->asGeometry()->getVertexArray());
      EXPECT_NEAR((*x)[1].x(), 27.71, 0.01);
      auto* width = dynamic_cast<const osg::LineWidth*>(
          arrows->getDrawable(1)->getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH));
      EXPECT_FLOAT_EQ(width->getWidth(), 2);
      auto* cone = static_cast<osg::Cone*>(static_cast<osg::ShapeDrawable*>(arrows->getDrawable(2))->getShape());
      EXPECT_NEAR(cone->getRadius(), 5.54, 0.01);
    }
    // The gizmo turns with the frame's own view, seen from the axis viewport's width away.
    widget->getManipulator()->setHomePosition(osg::Vec3d(0, -50, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    widget->getViewer()->home();
    drawFrame(*widget);
    osg::Vec3d eye, centre, up;
    camera->getViewMatrixAsLookAt(eye, centre, up);
    EXPECT_LT((eye - osg::Vec3d(0, -vp->width(), 0)).length(), 1e-6);
    EXPECT_LT((up - osg::Vec3d(0, 0, 1)).length(), 1e-6);
    // Hidden by its camera's mask; removeAllNode drops the arrows, the next showAxis rebuilds.
    widget->showAxis(false);
    EXPECT_EQ(camera->getNodeMask(), 0u);
    widget->removeAllNode();
    EXPECT_FALSE(widget->getAxisGeode());
    EXPECT_EQ(camera->getNumChildren(), 0u);
    widget->showAxis(true);
    EXPECT_TRUE(widget->getAxisGeode());
    EXPECT_EQ(camera->getNumChildren(), 1u);
    EXPECT_EQ(glErrors(*widget), 0);
  }
}

// The scan processor shows the gizmo from its own thread, which may come before the widget's
// first resize to its place in the window (a child widget starts at 100 x 30): built then, its
// lines had the width 0, which GL refuses on every frame, and its arrows a seventh of their
// size. Once the widget has its size the gizmo is as one shown then, and draws without error.
TEST(Overlays, GizmoShownBeforeTheWidgetsSizeFollowsItsSize) {
  auto widget = makeShownWidget(100, 30);
  widget->showAxis(true);
  widget->resize(1000, 300);
  drawFrame(*widget);
  EXPECT_EQ(glErrors(*widget), 0);
  osg::ref_ptr<osg::Geode> arrows = widget->getAxisGeode();
  ASSERT_TRUE(arrows);
  ASSERT_EQ(arrows->getNumDrawables(), 7u);
  const auto* x = static_cast<const osg::Vec3Array*>(arrows->getDrawable(1)->asGeometry()->getVertexArray());
  EXPECT_NEAR((*x)[1].x(), 27.71, 0.01);
  for (unsigned i : {1u, 3u, 5u}) {
    auto* width = dynamic_cast<const osg::LineWidth*>(
        arrows->getDrawable(i)->getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH));
    ASSERT_NE(width, nullptr) << i;
    EXPECT_FLOAT_EQ(width->getWidth(), 2) << i;
  }
}

// A line narrower than one pixel is drawn one pixel wide: GL takes no width of 0 or less.
TEST(Overlays, LinesAreAtLeastOnePixelWide) {
  auto widget = makeShownWidget(200, 200);
  for (int asked : {0, -3}) {
    SCOPED_TRACE(asked);
    osg::ref_ptr<osg::Geode> line = widget->drawLine(osg::Vec3(), osg::Vec3(1, 0, 0), asked, osg::Vec4(1, 0, 0, 1));
    auto* width = dynamic_cast<const osg::LineWidth*>(
        line->getDrawable(0)->getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH));
    ASSERT_NE(width, nullptr);
    EXPECT_FLOAT_EQ(width->getWidth(), 1);
  }
  osg::ref_ptr<osg::Geode> axes = widget->drawAxis(osg::Vec3(), 1, 0.5f, 0.1f);
  drawFrame(*widget);
  EXPECT_EQ(glErrors(*widget), 0);
}

TEST(Overlays, MessageLinesAndTheSpareText) {
  auto widget = makeShownWidget(640, 480);
  widget->showMessage({L"Frame count = 12", L"second"}, 0, 0, 0);
  ASSERT_EQ(hudTextCount(*widget), 3u);
  EXPECT_EQ(hudText(*widget, 0)->getText().createUTF8EncodedString(), "Frame count = 12");
  EXPECT_EQ(hudText(*widget, 1)->getText().createUTF8EncodedString(), "second");
  EXPECT_TRUE(hudText(*widget, 2)->getText().empty());
  EXPECT_EQ(hudText(*widget, 0)->getPosition(), osg::Vec3(20, 5, 0));
  EXPECT_EQ(hudText(*widget, 1)->getPosition(), osg::Vec3(20, 45, 0));
  EXPECT_FLOAT_EQ(hudText(*widget, 0)->getCharacterHeight(), 24);
  EXPECT_EQ(hudText(*widget, 0)->getColor(), osg::Vec4(0, 1.0f / 3, 1, 1));
  widget->showMessage({L"one"}, 255, 255, 255);
  EXPECT_EQ(hudTextCount(*widget), 3u);
  EXPECT_EQ(hudText(*widget, 0)->getText().createUTF8EncodedString(), "one");
  EXPECT_TRUE(hudText(*widget, 1)->getText().empty());
  EXPECT_TRUE(hudText(*widget, 2)->getText().empty());
}

// Chinese text is drawn with the view's font: the line's corner lights up in the HUD colour.
TEST(Overlays, ChineseHudTextIsDrawn) {
  auto widget = makeShownWidget(400, 200);
  widget->setClearColor(osg::Vec4(1, 1, 1, 1));
  widget->showMessage({L"\u8bf7\u4fdd\u6301\u8bbe\u5907\u7a33\u5b9a"}, 0, 0, 0);  // 请保持设备稳定
  const QImage image = drawFrame(*widget);
  int lit = 0, elsewhere = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool text = c.red() < 100 && c.blue() > 200;
      // The line spans x from 20 and rows 5 to about 35 from the bottom.
      if (x >= 15 && x < 15 + 7 * 28 && y >= image.height() - 40) {
        lit += text;
      } else {
        elsewhere += text;
      }
    }
  }
  EXPECT_GT(lit, 150);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(glErrors(*widget), 0);
}

TEST(Overlays, BackgroundQuadPlacementAndBuffer) {
  auto widget = makeShownWidget(1280, 720);
  std::vector<unsigned char> frame(640 * 480 * 3, 100);
  widget->setCameraInfo(500, 320, 500, 240, 640, 480);
  widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);
  EXPECT_TRUE(widget->isBackgroundWorking());
  EXPECT_EQ(mainClearMask(*widget), GLbitfield(GL_DEPTH_BUFFER_BIT));
  std::vector<osg::Vec3> q = quadOf(*widget);
  EXPECT_EQ(q[0], osg::Vec3(160, 720, 0));
  EXPECT_EQ(q[1], osg::Vec3(160, 0, 0));
  EXPECT_EQ(q[2], osg::Vec3(1120, 0, 0));
  EXPECT_EQ(q[3], osg::Vec3(1120, 720, 0));

  // Principal point (300, 250): offX 30, offY -15; the frame is placed again after
  // setCameraInfo.
  widget->setCameraInfo(500, 300, 500, 250, 640, 480);
  const unsigned char* buffer = widget->getBackgroundImage()->data();
  frame.assign(frame.size(), 200);
  widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);
  q = quadOf(*widget);
  EXPECT_EQ(q[1], osg::Vec3(190, 15, 0));
  EXPECT_EQ(q[3], osg::Vec3(1150, 735, 0));
  EXPECT_EQ(widget->getBackgroundImage()->data(), buffer);  // same size: the buffer is reused
  EXPECT_EQ(widget->getBackgroundImage()->data()[7], 200);

  std::vector<unsigned char> small(320 * 240 * 3, 50);
  widget->showBackgroundImage(small.data(), 320, 240, GL_RGB, false);
  EXPECT_EQ(widget->getBackgroundImage()->s(), 320);
  EXPECT_EQ(widget->getBackgroundImage()->data()[0], 50);

  // Another format changes no pixels but still shows the quad and the background.
  widget->hideBackgroundImage();
  EXPECT_FALSE(widget->isBackgroundWorking());
  EXPECT_EQ(widget->getBackgroundGeode()->getNodeMask(), 0u);
  EXPECT_EQ(widget->getOrCreateBGCamera()->getNodeMask(), 0u);
  EXPECT_EQ(mainClearMask(*widget), GLbitfield(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
  small.assign(small.size(), 9);
  widget->showBackgroundImage(small.data(), 320, 240, GL_LUMINANCE, false);
  EXPECT_EQ(widget->getBackgroundImage()->data()[0], 50);
  EXPECT_TRUE(widget->isBackgroundWorking());
  EXPECT_EQ(widget->getBackgroundGeode()->getNodeMask(), 1u);

  widget->setBackgroundImageColor(osg::Vec4(1, 0.5f, 0.5f, 0.5f));
  const auto* colors = static_cast<const osg::Vec4Array*>(
      widget->getBackgroundGeode()->getDrawable(0)->asGeometry()->getColorArray());
  EXPECT_EQ((*colors)[0], osg::Vec4(1, 0.5f, 0.5f, 0.5f));
  drawFrame(*widget);
  EXPECT_EQ(glErrors(*widget), 0);
}

TEST(Overlays, HideWithAndWithoutABackgroundCamera) {
  auto widget = makeShownWidget(320, 240);
  const GLbitfield both = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
  widget->hideBackgroundImage();  // never on: nothing changes
  EXPECT_EQ(mainClearMask(*widget), both);
  widget->getViewer()->getCamera()->setClearMask(GL_DEPTH_BUFFER_BIT);
  widget->hideBackgroundImage();  // still off: the mask stays as it was set
  EXPECT_EQ(mainClearMask(*widget), GLbitfield(GL_DEPTH_BUFFER_BIT));
  widget->getViewer()->getCamera()->setClearMask(both);

  // setBGCameraWork(true) makes the camera and clears only depth; hiding restores both.
  widget->setBGCameraWork(true);
  osg::ref_ptr<osg::Camera> camera = widget->getOrCreateBGCamera();
  EXPECT_EQ(camera->getNodeMask(), 1u);
  EXPECT_EQ(camera->getRenderOrder(), osg::Camera::PRE_RENDER);
  EXPECT_EQ(mainClearMask(*widget), GLbitfield(GL_DEPTH_BUFFER_BIT));
  widget->hideBackgroundImage();
  EXPECT_EQ(camera->getNodeMask(), 0u);
  EXPECT_EQ(mainClearMask(*widget), both);
  EXPECT_FALSE(widget->getBackgroundGeode());
}

// The frame shows upright behind the scene: its top rows (red) at the top of the window.
TEST(Overlays, BackgroundFrameIsUprightBehindTheScene) {
  auto widget = makeShownWidget(320, 240);
  widget->setCameraInfo(160, 160, 160, 120, 320, 240);
  std::vector<unsigned char> frame(320 * 240 * 3, 0);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) frame[(y * 320 + x) * 3 + (y < 120 ? 0 : 2)] = 255;
  }
  widget->showBackgroundImage(frame.data(), 320, 240, GL_RGB, false);
  const QImage image = drawFrame(*widget);
  EXPECT_GT(image.pixelColor(160, 40).red(), 200);
  EXPECT_LT(image.pixelColor(160, 40).blue(), 50);
  EXPECT_GT(image.pixelColor(160, 200).blue(), 200);
  EXPECT_EQ(glErrors(*widget), 0);
}

}  // namespace
