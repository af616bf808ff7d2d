#include <gtest/gtest.h>

#include <osg/Point>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::makeDeviceRecord;
using view3d_test::makeShownWidget;

namespace {

// A checker texture for the mesh, 8 x 8 cells of 16 pixels.
osg::ref_ptr<osg::Texture2D> checker() {
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(128, 128, 1, GL_RGB, GL_UNSIGNED_BYTE);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      unsigned char* p = image->data(x, y);
      const bool dark = ((x / 16) + (y / 16)) % 2;
      p[0] = dark ? 40 : 230;
      p[1] = dark ? 90 : 200;
      p[2] = dark ? 160 : 120;
    }
  }
  return new osg::Texture2D(image);
}

// A curved sheet in camera coordinates (z forward, y down) with vertex texture coordinates.
std::unique_ptr<RIR::TriMesh> sheet(int n, float size, float depth) {
  auto mesh = std::make_unique<RIR::TriMesh>(false, true, false);
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const double u = double(i) / n, v = double(j) / n;
      const double x = (u - 0.5) * size, y = (v - 0.5) * size;
      const int id = mesh->InsertVertex(RIR::Vector3(x, y, depth + 0.002 * (x * x) - 40));
      mesh->SetVertexTexcoord(id, RIR::Vector3(u, 1 - v, 0));
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i;
      mesh->InsertTriangle(a, a + 1, a + n + 2);
      mesh->InsertTriangle(a, a + n + 2, a + n + 1);
    }
  }
  mesh->UpdateNormal();
  return mesh;
}

// The scan screen's view: a live device cloud coloured from a colour frame, a textured mesh
// and the red markers, written to view3d_scan_view.png (ORVANE_TEST_OUTPUT_DIR or here).
TEST(ScanViewScreenshot, DrawsAScanAt1280x720) {
  auto widget = makeShownWidget(1280, 720);
  widget->setCameraInfo(400, 320, 400, 200, 640, 400);
  widget->setPointSize(3);

  // Live cloud: a 160 x 100 grid at 400 mm, coloured from a 640 x 400 gradient frame.
  const int fw = 640, fh = 400;
  std::vector<unsigned char> frame(size_t(fw) * fh * 3);
  for (int y = 0; y < fh; ++y) {
    for (int x = 0; x < fw; ++x) {
      unsigned char* p = &frame[(size_t(y) * fw + x) * 3];
      p[0] = static_cast<unsigned char>(255 * x / fw);
      p[1] = static_cast<unsigned char>(255 * y / fh);
      p[2] = static_cast<unsigned char>(128 + 127 * std::sin(x * 0.03));
    }
  }
  tz::Pointcloud cloud = makeDeviceRecord(160, 100, 400, 1.2f);
  for (int i = 0; i < cloud.size(); ++i) {
    tz::float3& p = cloud.points()[i];
    p.z += 10 * std::sin(p.x * 0.05f) * std::cos(p.y * 0.05f);
    p.x -= 60;
  }
  osg::ref_ptr<osg::Geode> live = widget->addGeode();
  widget->show3dModelData(live->getDrawable(0)->asGeometry(), cloud, frame.data(), fw, fh);

  osg::ref_ptr<osg::Geode> meshGeode = widget->addGeode();
  const auto mesh = sheet(24, 110, 400);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    const RIR::Vector3 p = mesh->GetVertexCoord(v);
    mesh->SetVertexCoord(v, RIR::Vector3(p.x + 80, p.y, p.z));
  }
  widget->drawRIRTriMesh(meshGeode, mesh.get(), checker(), osg::PolygonMode::FILL, true);

  osg::ref_ptr<osg::Geode> markers = widget->addGeode();
  markers->getDrawable(0)->getOrCreateStateSet()->setAttribute(new osg::Point(9));
  std::vector<RIR::Vector3> marks;
  for (int k = 0; k < 8; ++k) marks.emplace_back(-130 + 35 * k, 70 * std::sin(k * 0.8), 380);
  widget->drawMarks(markers, &marks);

  widget->setDepthView(true);
  widget->home();
  const QImage image = drawFrame(*widget);
  ASSERT_EQ(image.width(), 1280);
  ASSERT_EQ(image.height(), 720);
  const QString path = view3d_test::OutputPath("view3d_scan_view.png");
  ASSERT_TRUE(image.save(path));
  std::printf("screenshot: %s\n", path.toLocal8Bit().constData());

  // Something of each: red markers, checker texels and non-grey cloud colours.
  int red = 0, checkerDark = 0, background = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 220 && c.green() < 30 && c.blue() < 30) ++red;
      if (std::abs(c.red() - 40) < 12 && std::abs(c.green() - 90) < 12 && std::abs(c.blue() - 160) < 12) ++checkerDark;
      if (std::abs(c.red() - 199) < 3 && std::abs(c.green() - 199) < 3 && std::abs(c.blue() - 199) < 3) ++background;
    }
  }
  EXPECT_GT(red, 10);
  EXPECT_GT(checkerDark, 200);
  EXPECT_GT(background, 1000);
}

// The scanning view as the user reads it: the colour camera's frame behind a live cloud, the
// HUD lines at the bottom left and the axis gizmo at the bottom right. The same frame is
// captured into the project's preview image: view3d_overlays.png and view3d_overlays_preview.jpg.
TEST(ScanViewScreenshot, OverlaysAndThePreviewOfTheSameFrame) {
  auto widget = makeShownWidget(1280, 720);
  widget->setCameraInfo(500, 320, 500, 240, 640, 480);

  // The colour frame: a sky gradient over a checkered floor with a dark doorway.
  const int fw = 640, fh = 480;
  std::vector<unsigned char> frame(size_t(fw) * fh * 3);
  for (int y = 0; y < fh; ++y) {
    for (int x = 0; x < fw; ++x) {
      unsigned char* p = &frame[(size_t(y) * fw + x) * 3];
      if (y < 280) {
        p[0] = static_cast<unsigned char>(120 + y / 4);
        p[1] = static_cast<unsigned char>(170 + y / 6);
        p[2] = 235;
      } else {
        const bool dark = ((x / 40) + (y / 40)) % 2;
        p[0] = dark ? 110 : 200;
        p[1] = dark ? 80 : 170;
        p[2] = dark ? 60 : 130;
      }
      if (x > 470 && x < 560 && y > 120 && y < 330) p[0] = p[1] = p[2] = 45;
    }
  }
  widget->showBackgroundImage(frame.data(), fw, fh, GL_RGB, false);
  widget->setBackgroundImageColor(osg::Vec4(1, 1, 1, 1));

  // The live cloud: a bumpy orange patch at 400 mm in camera coordinates.
  std::vector<RIR::Vector3f> coords;
  std::vector<RIR::Color4> colors;
  for (int j = 0; j < 120; ++j) {
    for (int i = 0; i < 160; ++i) {
      const float x = (i - 80) * 1.2f - 40, y = (j - 60) * 1.2f;
      const float z = 400 - 25 * std::exp(-(x + 40) * (x + 40) / 2000.0f - y * y / 2000.0f);
      coords.emplace_back(x, y, z);
      colors.emplace_back(static_cast<unsigned char>(230), static_cast<unsigned char>(120 + j),
                          static_cast<unsigned char>(40 + i / 4), 255);
    }
  }
  RIR::PointCloud cloud(coords, nullptr, &colors, nullptr, nullptr, 0, 0);
  widget->setPointSize(3);
  osg::ref_ptr<osg::Geode> live = widget->addGeode();
  widget->drawRIRPointCloud(live, &cloud, true, false);

  widget->showAxis(true);
  widget->showMessage({L"Frame count = 128", L"\u8bf7\u4fdd\u6301\u8bbe\u5907\u7a33\u5b9a"}, 0, 0, 0);
  widget->setDepthView(true);
  widget->home();

  const QString preview = view3d_test::OutputPath("view3d_overlays_preview.jpg");
  std::remove(preview.toLocal8Bit().constData());
  ASSERT_TRUE(widget->screenCapture(preview.toStdString(), 400));
  const QImage image = drawFrame(*widget);
  const QString path = view3d_test::OutputPath("view3d_overlays.png");
  ASSERT_TRUE(image.save(path));
  std::printf("screenshot: %s\npreview: %s\n", path.toLocal8Bit().constData(),
              preview.toLocal8Bit().constData());

  // The HUD's blue text in the bottom-left corner, the gizmo's red, green and blue in the
  // bottom-right one, the frame's sky and the orange cloud.
  int hud = 0, red = 0, green = 0, blue = 0, sky = 0, orange = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool corner = x > 1280 - 170 && y > 720 - 140;
      if (x < 400 && y > 720 - 90 && c.red() < 60 && c.green() < 150 && c.blue() > 200) ++hud;
      if (corner && c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
      if (corner && c.green() > 200 && c.red() < 60 && c.blue() < 60) ++green;
      if (corner && c.blue() > 200 && c.red() < 60 && c.green() < 60) ++blue;
      if (y < 150 && c.blue() > 225 && c.red() > 110 && c.red() < 200) ++sky;
      if (c.red() > 220 && c.green() > 110 && c.green() < 250 && c.blue() < 90) ++orange;
    }
  }
  EXPECT_GT(hud, 200);
  EXPECT_GT(red, 20);
  EXPECT_GT(green, 20);
  EXPECT_GT(blue, 20);
  EXPECT_GT(sky, 20000);
  EXPECT_GT(orange, 20000);

  // The preview is the same picture at 400 pixels wide, upright and in true colours.
  const cv::Mat jpg = cv::imread(preview.toStdString());
  ASSERT_FALSE(jpg.empty());
  EXPECT_EQ(jpg.cols, 400);
  EXPECT_EQ(jpg.rows, 225);
  const QImage small = image.scaled(400, 225, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  double difference = 0;
  for (int y = 0; y < 225; ++y) {
    for (int x = 0; x < 400; ++x) {
      const cv::Vec3b p = jpg.at<cv::Vec3b>(y, x);
      const QColor c = small.pixelColor(x, y);
      difference += std::abs(p[2] - c.red()) + std::abs(p[1] - c.green()) + std::abs(p[0] - c.blue());
    }
  }
  EXPECT_LT(difference / (400 * 225 * 3), 12.0);
  EXPECT_EQ(view3d_test::glErrors(*widget), 0);
}

}  // namespace
