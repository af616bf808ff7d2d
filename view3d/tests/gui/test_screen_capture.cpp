#include <gtest/gtest.h>

#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <osg/ShapeDrawable>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>

#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::glErrors;
using view3d_test::makeShownWidget;
using view3d_test::processEvents;

namespace {

// A red box in the upper half of the view on a blue clear colour, seen along +Y.
void redBoxAbove(osgQt::QNGLWidget& widget) {
  widget.setClearColor(osg::Vec4(0, 0, 1, 1));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  auto* box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 0.5f), 20.0f, 0.1f, 1.0f));
  box->setColor(osg::Vec4(1, 0, 0, 1));
  geode->addDrawable(box);
  geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  widget.getRoot()->addChild(geode);
  widget.getViewer()->setCameraManipulator(nullptr);
  widget.getViewer()->getCamera()->setViewMatrixAsLookAt(osg::Vec3(0, -5, 0), osg::Vec3(0, 0, 0),
                                                         osg::Vec3(0, 0, 1));
}

void expectRedAboveBlue(const cv::Mat& file) {
  ASSERT_FALSE(file.empty());
  const cv::Vec3b top = file.at<cv::Vec3b>(file.rows / 4, file.cols / 2);  // BGR
  const cv::Vec3b bottom = file.at<cv::Vec3b>(3 * file.rows / 4, file.cols / 2);
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 60);
}

// The capture reads the widget's framebuffer object: red reads back red and upright at the
// width limit, no GL error is left, and a second request reuses the handler with a new path.
TEST(ScreenCapture, RedObjectRedAndUprightAtTheWidthLimit) {
  QTemporaryDir dir;
  auto widget = makeShownWidget(1280, 720);
  redBoxAbove(*widget);
  const std::string path = dir.filePath("preview.jpg").toStdString();
  ASSERT_TRUE(widget->screenCapture(path, 400));
  processEvents(50);  // the posted redraw draws the frame
  drawFrame(*widget);
  const cv::Mat preview = cv::imread(path);
  EXPECT_EQ(preview.cols, 400);
  EXPECT_EQ(preview.rows, 225);
  expectRedAboveBlue(preview);
  EXPECT_EQ(glErrors(*widget), 0);

  // One frame per request: a later frame does not write again.
  std::remove(path.c_str());
  drawFrame(*widget);
  EXPECT_TRUE(cv::imread(path).empty());

  const std::string full = dir.filePath("full.png").toStdString();
  ASSERT_TRUE(widget->screenCapture(full));
  drawFrame(*widget);
  const cv::Mat whole = cv::imread(full);
  EXPECT_EQ(whole.cols, 1280);
  EXPECT_EQ(whole.rows, 720);
  expectRedAboveBlue(whole);
  EXPECT_EQ(widget->getViewer()->getEventHandlers().size(), 1u);
  EXPECT_EQ(glErrors(*widget), 0);

  // The handler's screenshot key takes the same framebuffer read (the stock one reads GL_BACK).
  std::remove(full.c_str());
  widget->getGraphicsWindow()->getEventQueue()->keyRelease('c');
  drawFrame(*widget);
  expectRedAboveBlue(cv::imread(full));
  EXPECT_EQ(glErrors(*widget), 0);
}

// A frame that cannot be read (the camera has no viewport yet, as on a window still being
// laid out) leaves the request for the next frame instead of dropping it.
TEST(ScreenCapture, AnUnreadableFrameLeavesTheRequestForTheNext) {
  QTemporaryDir dir;
  auto widget = makeShownWidget(320, 240);
  redBoxAbove(*widget);
  osg::Camera* camera = widget->getViewer()->getCamera();
  osg::ref_ptr<osg::Viewport> viewport = camera->getViewport();
  ASSERT_TRUE(viewport.valid());
  const std::string path = dir.filePath("preview.jpg").toStdString();
  ASSERT_TRUE(widget->screenCapture(path, -1));
  camera->setViewport(nullptr);
  drawFrame(*widget);
  EXPECT_TRUE(cv::imread(path).empty());
  camera->setViewport(viewport.get());
  drawFrame(*widget);
  expectRedAboveBlue(cv::imread(path));
}

// With a multisampled framebuffer the picture comes from Qt's resolved copy, the same way up.
TEST(ScreenCapture, MultisampledFramebuffer) {
  QTemporaryDir dir;
  osgQt::QNGLWidget widget;
  QSurfaceFormat format = widget.format();
  format.setSamples(4);
  widget.setFormat(format);
  widget.resize(320, 240);
  widget.show();
  widget.grabFramebuffer();
  processEvents(20);
  redBoxAbove(widget);
  const std::string path = dir.filePath("msaa.png").toStdString();
  ASSERT_TRUE(widget.screenCapture(path, -1));
  drawFrame(widget);
  const cv::Mat file = cv::imread(path);
  EXPECT_EQ(file.cols, 320);
  EXPECT_EQ(file.rows, 240);
  expectRedAboveBlue(file);
  EXPECT_EQ(glErrors(widget), 0);
}

// The main viewport decides the index image's size (even sides); a vertex on the window's
// centre lands on the centre pixel, one behind the camera nowhere.
TEST(ScreenCapture, ProjectionIntoTheWindow) {
  auto widget = makeShownWidget(320, 240);
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* geom = geode->getDrawable(0)->asGeometry();
  auto* vertices = static_cast<osg::Vec3Array*>(geom->getVertexArray());
  // Model coordinates: the model transform turns +Z into world +Y, where the camera looks.
  vertices->push_back(osg::Vec3(0, 0, 100));
  vertices->push_back(osg::Vec3(0, 0, -100));
  widget->getViewer()->setCameraManipulator(nullptr);
  osg::Camera* camera = widget->getViewer()->getCamera();
  camera->setViewMatrixAsLookAt(osg::Vec3(0, 0, 0), osg::Vec3(0, 1, 0), osg::Vec3(0, 0, 1));
  camera->setViewport(0, 0, 641, 481);
  camera->setProjectionMatrixAsPerspective(30, 641.0 / 481, 1, 1000);
  cv::Mat indices;
  ASSERT_TRUE(widget->projectGeode2Window(geode, indices));
  EXPECT_EQ(indices.rows, 480);
  EXPECT_EQ(indices.cols, 640);
  EXPECT_EQ(indices.at<int>(240, 320), 0);
  EXPECT_EQ(cv::countNonZero(indices != -1), 1);
  EXPECT_FALSE(widget->projectGeode2Window(new osg::Geode, indices));
}

}  // namespace
