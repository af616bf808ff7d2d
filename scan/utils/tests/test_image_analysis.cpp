/*
 * Checks the raster helpers on tiny synthetic images: Zhang-Suen thinning, boundary marking,
 * two-pass and seed-fill component labelling, component extraction, label colouring, circle
 * offsets and concave-corner tests, grey histograms, contrast enhancements and white filling.
 * Square and Labels build the inputs; the labelling tests pass an int image plus a
 * value-difference limit and check both the label image and the list of labels. Each test stands
 * alone. Several cases pin failure behaviour: a false return for an empty or wrongly typed input,
 * and outputs that are left unchanged.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "scan/utils/ImageUtils.h"

namespace {

using QN::ImageUtils;
using Offsets = std::vector<std::pair<int, int>>;

// A 9 x 9 zero image with the filled square of rows and columns 2..6.
cv::Mat Square() {
  cv::Mat m = cv::Mat::zeros(9, 9, CV_8UC1);
  m(cv::Rect(2, 2, 5, 5)).setTo(1);
  return m;
}

// Fills a CV_32SC1 image row by row from the list, which must hold exactly rows · cols values.
cv::Mat Labels(int rows, int cols, std::initializer_list<int> values) {
  cv::Mat m(rows, cols, CV_32SC1);
  auto it = values.begin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<int>(r, c) = *it++;
  return m;
}

TEST(ImageAnalysis, ThinningSquareLeavesItsCentre) {
  cv::Mat thin;
  // With a large limit thinning runs until nothing changes, leaving the single centre pixel (4,
  // 4).
  ASSERT_TRUE(ImageUtils::ThinImageZhangSuen(Square(), thin, 100));
  EXPECT_EQ(cv::countNonZero(thin), 1);
  EXPECT_EQ(thin.at<uchar>(4, 4), 1);  // remaining pixels keep their source value

  // A limit of 1 runs exactly one iteration: the outer ring and (5, 5) go.
  ASSERT_TRUE(ImageUtils::ThinImageZhangSuen(Square(), thin, 1));
  EXPECT_EQ(cv::countNonZero(thin), 25 - 17);

  // The image border is never changed.
  cv::Mat full(5, 5, CV_8UC1, cv::Scalar(255));
  // A limit of 0 leaves a solid 255 image as it was along its border.
  ASSERT_TRUE(ImageUtils::ThinImageZhangSuen(full, thin, 0));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(thin.at<uchar>(0, i), 255);
    EXPECT_EQ(thin.at<uchar>(4, i), 255);
    EXPECT_EQ(thin.at<uchar>(i, 0), 255);
  }

  cv::Mat untouched(1, 1, CV_8UC1, cv::Scalar(7));
  // An empty or CV_32SC1 input fails and does not touch the output.
  EXPECT_FALSE(ImageUtils::ThinImageZhangSuen(cv::Mat(), untouched, 1));
  EXPECT_FALSE(ImageUtils::ThinImageZhangSuen(cv::Mat(3, 3, CV_32SC1, cv::Scalar(1)), untouched, 1));
  EXPECT_EQ(untouched.at<uchar>(0, 0), 7);
}

TEST(ImageAnalysis, BoundaryOfSquare) {
  cv::Mat boundary;
  std::vector<std::pair<int, int>> points{{1, 2}};
  // The points vector is passed in holding one entry, to show the call does not fill it.
  ASSERT_TRUE(ImageUtils::DetectBoundary(Square(), boundary, points));
  EXPECT_EQ(points.size(), 1u);  // left as it was
  EXPECT_EQ(cv::countNonZero(boundary), 17);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) {
      // The 16-pixel outer ring of the square, plus (5, 5), should be 255 and every other pixel 0.
      const bool ring = r >= 2 && r <= 6 && c >= 2 && c <= 6 && (r == 2 || r == 6 || c == 2 || c == 6);
      const bool marked = ring || (r == 5 && c == 5);
      EXPECT_EQ(boundary.at<uchar>(r, c), marked ? 255 : 0) << r << "," << c;
    }
  EXPECT_FALSE(ImageUtils::DetectBoundary(cv::Mat(), boundary, points));
}

TEST(ImageAnalysis, TwoPassLabelling) {
  cv::Mat labels;
  std::vector<int> list;
  // A U whose arms first get labels 1 and 2, merged at the bottom.
  const cv::Mat u = Labels(4, 6, {0, 0, 0, 0, 0, 0,  //
                                  0, 10, 0, 10, 0, 0,  //
                                  0, 10, 10, 10, 0, 0,  //
                                  0, 0, 0, 0, 0, 0});
  // The list holds 0 for the background, then each final label; the two provisional arm labels are
  // merged, so only 1 remains.
  ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisByTwoPass(u, 5, labels, list));
  EXPECT_EQ(list, (std::vector<int>{0, 1}));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(labels.at<int>(r, c), u.at<int>(r, c) ? 1 : 0);

  // A step of 16 is not below the limit: a new region.
  const cv::Mat row = Labels(3, 5, {0, 0, 0, 0, 0, 0, 10, 14, 30, 0, 0, 0, 0, 0, 0});
  // Neighbours join when their values differ by less than the limit: 10 and 14 differ by 4, while
  // 14 and 30 differ by 16.
  ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisByTwoPass(row, 5, labels, list));
  EXPECT_EQ(labels.at<int>(1, 1), 1);
  EXPECT_EQ(labels.at<int>(1, 2), 1);
  EXPECT_EQ(labels.at<int>(1, 3), 2);
  EXPECT_EQ(list, (std::vector<int>{0, 1, 2}));
  // With limit 20 the step joins.
  ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisByTwoPass(row, 20, labels, list));
  EXPECT_EQ(labels.at<int>(1, 3), 1);
  EXPECT_EQ(list, (std::vector<int>{0, 1}));

  // Only CV_32SC1 input is accepted.
  EXPECT_FALSE(ImageUtils::ConnectedComponentAnalysisByTwoPass(cv::Mat(3, 3, CV_8UC1), 5, labels, list));
}

TEST(ImageAnalysis, TwoPassMergesChains) {
  // A staircase that forces a label to be re-parented after its root already moved:
  // every labelled pixel of one connected region ends with the same label.
  const cv::Mat m = Labels(6, 7, {0, 0, 0, 0, 0, 0, 0,  //
                                  0, 9, 0, 9, 0, 9, 0,  //
                                  0, 9, 0, 9, 0, 9, 0,  //
                                  0, 9, 0, 9, 9, 9, 0,  //
                                  0, 9, 9, 9, 0, 0, 0,  //
                                  0, 0, 0, 0, 0, 0, 0});
  cv::Mat labels;
  std::vector<int> list;
  ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisByTwoPass(m, 5, labels, list));
  EXPECT_EQ(list, (std::vector<int>{0, 1}));
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(labels.at<int>(r, c), m.at<int>(r, c) ? 1 : 0);
}

TEST(ImageAnalysis, SeedFillLabelling) {
  // Two pixels of 10 touch only at a corner.
  cv::Mat img = cv::Mat::zeros(6, 6, CV_32SC1);
  img.at<int>(1, 1) = 10;
  img.at<int>(2, 2) = 10;
  cv::Mat labels;
  std::vector<int> list;
  struct Case {
    int limit;
    bool eight;
    int second;  // label of (2, 2)
    std::vector<int> list;
    int zeroLabel;  // label of the zero pixel (0, 5)
  };
  // With 4-connectivity and limit 5 the diagonal pair stays apart; with 8-connectivity it joins.
  // With limit 20 the background, 10 below the bright pixels, falls under the limit, so the zero
  // pixel (0, 5) joins label 1 as well.
  const Case cases[] = {{5, false, 2, {0, 1, 2}, 0}, {5, true, 1, {0, 1}, 0}, {20, false, 1, {0, 1}, 1}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisBySeedFill(img, c.limit, labels, list, c.eight));
    EXPECT_EQ(labels.at<int>(1, 1), 1);
    EXPECT_EQ(labels.at<int>(2, 2), c.second) << c.limit << c.eight;
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(labels.at<int>(0, 5), c.zeroLabel);
  }
  // Three rows: nothing is labelled.
  ASSERT_TRUE(ImageUtils::ConnectedComponentAnalysisBySeedFill(cv::Mat(3, 6, CV_32SC1, cv::Scalar(10)),
                                                              5, labels, list, false));
  EXPECT_EQ(cv::countNonZero(labels), 0);
  EXPECT_EQ(list, (std::vector<int>{0}));
}

TEST(ImageAnalysis, ComponentListsAndMasks) {
  const cv::Mat labels = Labels(2, 3, {0, 1, 1, 2, 1, 0});
  std::map<int, std::vector<std::pair<int, int>>> comps;
  // The size limit of 2 keeps label 0 (2 pixels) and label 1 (3 pixels) and drops label 2 (1
  // pixel), and each pixel is stored as (row, column).
  ASSERT_TRUE(ImageUtils::ExtractComponentMask(labels, 2, comps));
  ASSERT_EQ(comps.size(), 2u);  // 0 and 1; label 2 has one pixel
  EXPECT_EQ(comps[1], (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 1}}));
  ASSERT_TRUE(ImageUtils::ExtractComponentMask(labels, 100, comps));
  EXPECT_TRUE(comps.empty());
  ASSERT_TRUE(ImageUtils::ExtractComponentMask(labels, -1, comps));
  EXPECT_TRUE(comps.empty());

  std::map<int, cv::Mat> masks;
  masks[7] = cv::Mat::ones(1, 1, CV_8UC1);
  // The map is not cleared: label 7 survives, label 1 (3 pixels) is added, and labels 0 and 2 are
  // too small for the limit of 3.
  ASSERT_TRUE(ImageUtils::ExtractComponentMask(labels, {}, 3, masks));
  EXPECT_EQ(masks.size(), 2u);  // label 1 added, label 7 kept
  EXPECT_EQ(cv::countNonZero(masks[1]), 3);
  EXPECT_EQ(masks[1].at<uchar>(1, 1), 255);
  // The mask overload also rejects a CV_8UC1 label image.
  EXPECT_FALSE(ImageUtils::ExtractComponentMask(cv::Mat(2, 2, CV_8UC1), {}, 1, masks));
}

TEST(ImageAnalysis, LabelColoursAndArrow) {
  const cv::Mat labels = Labels(1, 3, {0, 5, 9});
  // Re-seeding reproduces the first three rand() values, which the call must use for label 5,
  // channel by channel; labels outside the list, and 0, stay black.
  std::srand(7);
  const int a = std::rand() % 255, b = std::rand() % 255, c = std::rand() % 255;
  std::srand(7);
  cv::Mat colour;
  ImageUtils::DebugDrawLabelImagge(labels, {5}, colour);
  ASSERT_EQ(colour.type(), CV_8UC3);
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 1), cv::Vec3b(uchar(a), uchar(b), uchar(c)));
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));

  cv::Mat canvas = cv::Mat::zeros(40, 40, CV_8UC3);
  // Draws a green arrow along row 20 from x = 5 to x = 30 with a head of size 8.
  ImageUtils::DrawAxis(canvas, cv::Point(5, 20), cv::Point(30, 20), cv::Scalar(0, 255, 0), 8);
  EXPECT_GT(canvas.at<cv::Vec3b>(20, 15)[1], 0);
  // The head strokes reach back from the end towards the start, above and below the line.
  EXPECT_GT(canvas.at<cv::Vec3b>(16, 26)[1] + canvas.at<cv::Vec3b>(15, 25)[1], 0);
  EXPECT_GT(canvas.at<cv::Vec3b>(24, 26)[1] + canvas.at<cv::Vec3b>(25, 25)[1], 0);
}

TEST(ImageAnalysis, CircleOffsetsAndConcaveCorner) {
  Offsets offsets{{9, 9}};
  // The offsets are replaced, not appended to, and start at (-r, 0), going left, up, right and
  // down for a 90-degree step.
  ImageUtils::GetCircleOffset(10, 90, offsets);
  EXPECT_EQ(offsets, (Offsets{{-10, 0}, {0, -10}, {10, 0}, {0, 10}}));
  // At 45 degrees the diagonal coordinate 5 · 0.707 ≈ 3.54 comes out as 3, truncated toward zero.
  ImageUtils::GetCircleOffset(5, 45, offsets);
  EXPECT_EQ(offsets, (Offsets{{-5, 0}, {-3, -3}, {0, -5}, {3, -3}, {5, 0}, {3, 3}, {0, 5}, {-3, 3}}));
  for (int step : {0, -5}) {
    ImageUtils::GetCircleOffset(5, step, offsets);
    EXPECT_TRUE(offsets.empty());
  }

  // Eight offsets: more than ceil(8 / 2) = 4 set samples are needed.
  ImageUtils::GetCircleOffset(5, 45, offsets);
  cv::Mat mask = cv::Mat::zeros(20, 20, CV_8UC1);
  const cv::Point p(10, 10);
  // Sets one more offset each round; the test expects a corner only once at least 5 of the 8 are
  // set.
  for (int set = 0; set < 8; ++set) {
    if (set > 0) mask.at<uchar>(p.y + offsets[set - 1].second, p.x + offsets[set - 1].first) = 1;
    EXPECT_EQ(ImageUtils::IsConcaveCorner(p, mask, offsets), set >= 5) << set;
  }
  EXPECT_FALSE(ImageUtils::IsConcaveCorner(p, mask, {}));
  // Offsets outside the mask count as unset.
  EXPECT_FALSE(ImageUtils::IsConcaveCorner(cv::Point(0, 0), cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), offsets));
}

TEST(ImageAnalysis, HistogramAndEnhancements) {
  const cv::Mat img = (cv::Mat_<uchar>(2, 2) << 0, 0, 7, 255);
  // Returns a 1 × 256 CV_32SC1 row of counts per grey level, summing to the pixel count.
  const cv::Mat hist = ImageUtils::CalGrayHist(img);
  ASSERT_EQ(hist.type(), CV_32SC1);
  ASSERT_EQ(hist.cols, 256);
  EXPECT_EQ(hist.at<int>(0, 0), 2);
  EXPECT_EQ(hist.at<int>(0, 7), 1);
  EXPECT_EQ(hist.at<int>(0, 255), 1);
  EXPECT_EQ(cv::sum(hist)[0], 4);

  cv::Mat src = (cv::Mat_<uchar>(1, 3) << 0, 128, 255), dst;
  EXPECT_EQ(ImageUtils::ImageEnhanceByGamma(src, dst, 1.0f), 0);
  EXPECT_EQ(cv::countNonZero(dst != src), 0);
  // 128 maps to 64, which fits (128 / 255)² · 255 ≈ 64.25 truncated; 255 stays 255.
  EXPECT_EQ(ImageUtils::ImageEnhanceByGamma(src, dst, 2.0f), 0);
  EXPECT_EQ(dst.at<uchar>(0, 1), 64);
  EXPECT_EQ(dst.at<uchar>(0, 2), 255);
  // Three channels: every byte; other data: a plain copy.
  cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(128, 128, 128));
  ImageUtils::ImageEnhanceByGamma(bgr, dst, 2.0f);
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(64, 64, 64));
  cv::Mat wide(1, 1, CV_16UC1, cv::Scalar(128));
  // A 16-bit image is copied unchanged.
  ImageUtils::ImageEnhanceByGamma(wide, dst, 2.0f);
  EXPECT_EQ(dst.type(), CV_16UC1);
  EXPECT_EQ(dst.at<uint16_t>(0, 0), 128);

  cv::Mat ramp = (cv::Mat_<uchar>(1, 3) << 50, 100, 150);
  // A min-max stretch: 50 goes to 0, 150 to 255, and 100 to about 127.5.
  EXPECT_EQ(ImageUtils::ImageEnhance2(ramp, dst), 0);
  EXPECT_EQ(dst.at<uchar>(0, 0), 0);
  EXPECT_NEAR(dst.at<uchar>(0, 1), 127.5, 0.5);
  EXPECT_EQ(dst.at<uchar>(0, 2), 255);
  // A flat image has nothing to stretch: zeros of its size and type.
  cv::Mat flat(2, 3, CV_16UC1, cv::Scalar(9));
  EXPECT_EQ(ImageUtils::ImageEnhance2(flat, dst), 0);
  EXPECT_EQ(dst.type(), CV_16UC1);
  EXPECT_EQ(dst.size(), flat.size());
  EXPECT_EQ(cv::countNonZero(dst), 0);

  // The kernel sums to 6: a flat patch is multiplied by 6, clamped to 255.
  cv::Mat grey(3, 3, CV_8UC1, cv::Scalar(10));
  EXPECT_EQ(ImageUtils::ImageEnhanceByLaplace(grey, dst), 0);
  EXPECT_EQ(dst.type(), CV_8UC1);
  EXPECT_EQ(dst.at<uchar>(1, 1), 60);
  cv::Mat colour(3, 3, CV_8UC3, cv::Scalar(10, 20, 50));
  ImageUtils::ImageEnhanceByLaplace(colour, dst);
  EXPECT_EQ(dst.type(), CV_8UC3);
  // Each channel is multiplied by 6 and clamped: 50 · 6 = 300 becomes 255.
  EXPECT_EQ(dst.at<cv::Vec3b>(1, 1), cv::Vec3b(60, 120, 255));

  cv::Mat dark = (cv::Mat_<uchar>(1, 4) << 0, 0, 200, 200);
  // Equalising two levels sends the brighter one to 255.
  EXPECT_EQ(ImageUtils::ImageEnhanceByHistogram(dark, dst), 0);
  EXPECT_EQ(dst.at<uchar>(0, 3), 255);
}

TEST(ImageAnalysis, FillWhite2Black) {
  cv::Mat img(10, 10, CV_8UC1, cv::Scalar(255));
  img.at<uchar>(0, 0) = 254;
  // Pixels of exactly 255 outside the central block of rows and columns 3 to 7 should become 100;
  // the 254 corner and the block stay as they are.
  ImageUtils::FillWhite2Black(img);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const bool inner = r >= 3 && r <= 7 && c >= 3 && c <= 7;
      const int expect = (r == 0 && c == 0) ? 254 : inner ? 255 : 100;
      EXPECT_EQ(img.at<uchar>(r, c), expect) << r << "," << c;
    }
}

}  // namespace
