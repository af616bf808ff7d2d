#include <gtest/gtest.h>

#include <osg/ShapeDrawable>

#include "view3d/tests/support/GuiEnvironment.h"

using view3d_test::drawFrame;
using view3d_test::glErrors;
using view3d_test::makeShownWidget;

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
