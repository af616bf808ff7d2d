#include <gtest/gtest.h>

#include <osg/Image>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "view3d/QNCaptureOperation.h"

namespace {

namespace fs = std::filesystem;

class CaptureOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("orvane_capture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

// A frame as OpenGL reads it back: rows bottom first. The lower half (rows read first) is red,
// the upper half blue, so an upright file has blue on top.
osg::ref_ptr<osg::Image> glFrame(int w, int h, GLenum format = GL_RGB, int packing = 1) {
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(w, h, 1, format, GL_UNSIGNED_BYTE, packing);
  const int channels = format == GL_RGBA ? 4 : 3;
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = image->data(x, row);
      const bool lower = row < h / 2;
      p[0] = lower ? 255 : 0;
      p[1] = 0;
      p[2] = lower ? 0 : 255;
      if (channels == 4) p[3] = 77;
    }
  }
  return image;
}

void expectUprightRedBelowBlue(const cv::Mat& file) {
  ASSERT_FALSE(file.empty());
  const cv::Vec3b top = file.at<cv::Vec3b>(file.rows / 4, file.cols / 2);     // BGR
  const cv::Vec3b bottom = file.at<cv::Vec3b>(3 * file.rows / 4, file.cols / 2);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 50);
  EXPECT_GT(bottom[2], 200);
  EXPECT_LT(bottom[0], 50);
}

TEST_F(CaptureOperation, WidthLimitScalesWithIntegerDivision) {
  struct Case {
    int w, h, limit, fileW, fileH;
  };
  const Case cases[] = {{1280, 720, 400, 400, 225},  {1280, 720, -1, 1280, 720},
                        {1280, 720, 0, 1280, 720},   {1280, 720, 2000, 1280, 720},
                        {1000, 333, 400, 400, 133},  {400, 300, 400, 400, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " + std::to_string(c.limit));
    const std::string file = path("preview.png");
    osgQt::QNCaptureOperation op(file, c.limit);
    op(*glFrame(c.w, c.h), 0);
    const cv::Mat written = cv::imread(file, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.cols, c.fileW);
    EXPECT_EQ(written.rows, c.fileH);
    EXPECT_EQ(written.channels(), 3);
    expectUprightRedBelowBlue(written);
  }
}

// RGBA loses its alpha; padded rows (alignment 4 on an odd width) and a longer row length are
// read where they lie rather than written black or skewed.
TEST_F(CaptureOperation, RgbaAndPaddedRowsAreWrittenTrue) {
  osg::ref_ptr<osg::Image> rgba = glFrame(64, 32, GL_RGBA);
  osg::ref_ptr<osg::Image> aligned = glFrame(33, 20, GL_RGB, 4);  // 99-byte rows padded to 100
  ASSERT_EQ(aligned->getRowStepInBytes(), 100u);
  osg::ref_ptr<osg::Image> longRows = glFrame(50, 20);
  longRows->setRowLength(50);
  osg::ref_ptr<osg::Image> view = new osg::Image;  // the left 30 columns of longRows
  view->setImage(30, 20, 1, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, longRows->data(),
                 osg::Image::NO_DELETE, 1, 50);
  ASSERT_EQ(view->getRowStepInBytes(), 150u);
  for (osg::Image* image : {rgba.get(), aligned.get(), view.get()}) {
    SCOPED_TRACE(image->s());
    const std::string file = path("frame.png");
    osgQt::QNCaptureOperation op(file, -1);
    op(*image, 0);
    const cv::Mat written = cv::imread(file, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.channels(), 3);
    EXPECT_EQ(written.cols, image->s());
    EXPECT_EQ(written.rows, image->t());
    expectUprightRedBelowBlue(written);
    // Every pixel is pure red or pure blue: no skew across rows.
    int mixed = 0;
    for (int y = 0; y < written.rows; ++y) {
      for (int x = 0; x < written.cols; ++x) {
        const cv::Vec3b p = written.at<cv::Vec3b>(y, x);
        mixed += !((p[0] == 255 && p[2] == 0) || (p[0] == 0 && p[2] == 255)) || p[1] != 0;
      }
    }
    EXPECT_EQ(mixed, 0);
  }
}

TEST_F(CaptureOperation, NothingWrittenForEmptyPathOrOtherFormats) {
  const std::string file = path("none.png");
  osgQt::QNCaptureOperation empty("", -1);
  empty(*glFrame(8, 8), 0);
  osgQt::QNCaptureOperation op(file, -1);
  osg::ref_ptr<osg::Image> luminance = new osg::Image;
  luminance->allocateImage(8, 8, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
  op(*luminance, 0);
  osg::ref_ptr<osg::Image> floats = new osg::Image;
  floats->allocateImage(8, 8, 1, GL_RGB, GL_FLOAT);
  op(*floats, 0);
  EXPECT_FALSE(fs::exists(file));
  op.setTarget(file, 4);
  EXPECT_EQ(op.getFilePath(), file);
  EXPECT_EQ(op.getWidthLimit(), 4);
  op(*glFrame(8, 8), 0);
  EXPECT_EQ(cv::imread(file).cols, 4);
}

// A file that cannot be written is reported with its path (a missing folder, an extension no
// writer takes).
TEST_F(CaptureOperation, UnwritableFileIsLogged) {
  for (const std::string& file : {path("missing/preview.jpg"), path("preview.unknown")}) {
    SCOPED_TRACE(file);
    osgQt::QNCaptureOperation op(file, 400);
    testing::internal::CaptureStdout();
    op(*glFrame(16, 8), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR"), std::string::npos);
    EXPECT_NE(out.find(file), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
