/*
 * Checks the conversions between depth buffers, OpenCV matrices and RIR::ImageInfo records, mask
 * drawing, image file writing and the whitening curve. Depth buffers are turned into 8-bit
 * previews, colour windows, raw 32-bit copies and validity masks, with 0 marking no depth. Records
 * and matrices are converted both ways with optional channel swap and vertical flip. File tests
 * use a TempFolder and capture stdout to read error messages; they check that writes go through a
 * temporary ".tmp-0" name, that a link at the target is replaced, and that a failed or oversized
 * write keeps the old file and leaves no temporary behind.
 */
#include "scan/utils/ImageUtils.h"

#include <unistd.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "geometry/foundation/tests/FileSizeLimit.h"
#include "geometry/foundation/Color.h"

namespace {

using QN::ImageUtils;

// Flattens every byte of every channel, row by row, into one list for easy comparison.
std::vector<int> Bytes(const cv::Mat& m) {
  std::vector<int> out;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols * m.channels(); ++x) out.push_back(m.ptr<uint8_t>(y)[x]);
  return out;
}

TEST(ImageUtilsDepth, FloatPreviewExample) {
  const float depth[5] = {0, 0.05f, 1, 2, 3};
  cv::Mat out(3, 3, CV_8UC3, cv::Scalar(9, 9, 9));
  // The output starts as a 3 × 3 colour image and must be replaced by a 1 × 5 single-channel one.
  // With the last argument 0, depths 1, 2 and 3 span 0 to 255, so 0.05 does not set the lower end.
  ImageUtils::Depth2CVImage8UC1(depth, 5, 1, out, 0.0f);
  ASSERT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 0, 127, 255}));
  // With 0.5 the expected bytes fit d / 3 · 255, so the stretch starts from 0.
  ImageUtils::Depth2CVImage8UC1(depth, 5, 1, out, 0.5f);
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 85, 170, 255}));
  // All valid depths equal: they show as the farthest.
  const float flat[3] = {0, 2, 2};
  ImageUtils::Depth2CVImage8UC1(flat, 3, 1, out, 0.0f);
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 255, 255}));
}

TEST(ImageUtilsDepth, ShortPreviewStaysInRange) {
  cv::Mat out;
  // range 1000: divisor 3; (1000 + 0) / 3 = 333 would wrap to 77 in 8 bits: clamped.
  const unsigned short wide[4] = {0, 1000, 1500, 2000};
  ImageUtils::Depth2CVImage8UC1(wide, 4, 1, out, 0.0f);
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 166, 255}));
  // range 100 < 255: the integer divisor is 0; the float mapping takes over.
  const unsigned short narrow[3] = {500, 550, 600};
  ImageUtils::Depth2CVImage8UC1(narrow, 3, 1, out, 0.0f);
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 127, 255}));
  const unsigned short same[2] = {700, 700};
  // Equal nonzero depths map to 255, as in the float case.
  ImageUtils::Depth2CVImage8UC1(same, 2, 1, out, 0.0f);
  EXPECT_EQ(Bytes(out), (std::vector<int>{255, 255}));
}

TEST(ImageUtilsDepth, ZeroBuffersAndEmptySizes) {
  const unsigned short zeros[6] = {};
  cv::Mat a, b, c, d;
  // An all-zero buffer gives zero-filled outputs of the right size in every form.
  ImageUtils::Depth2CVImage8UC1(zeros, 3, 2, a, 0.5f);
  ImageUtils::Depth2CVMat8UC3(zeros, 3, 2, 100, 0, 0.1f, b);
  ImageUtils::Depth2CVMat32SC1(zeros, 3, 2, c);
  ImageUtils::Depth2CVMatMask(zeros, 3, 2, d);
  for (const cv::Mat* m : {&a, &b, &c, &d}) {
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    EXPECT_EQ(cv::countNonZero(m->reshape(1)), 0);
  }
  EXPECT_EQ(b.type(), CV_8UC3);
  EXPECT_EQ(c.type(), CV_32SC1);
  // A null buffer or a zero size leaves the output empty.
  ImageUtils::Depth2CVMatMask(nullptr, 0, 5, d);
  EXPECT_TRUE(d.empty());
  ImageUtils::Depth2CVImage8UC1(static_cast<const float*>(nullptr), 4, 0, a, 0.f);
  EXPECT_TRUE(a.empty());
}

TEST(ImageUtilsDepth, RawCopyMaskAndWindow) {
  const unsigned short depth[5] = {0, 1, 65535, 2000, 3500};
  cv::Mat raw, mask, window;
  // The raw copy keeps the full 16-bit value 65535.
  ImageUtils::Depth2CVMat32SC1(depth, 5, 1, raw);
  EXPECT_EQ(raw.at<int32_t>(0, 2), 65535);
  // The mask is 255 wherever the depth is nonzero.
  ImageUtils::Depth2CVMatMask(depth, 5, 1, mask);
  EXPECT_EQ(Bytes(mask), (std::vector<int>{0, 255, 255, 255, 255}));
  // Window 150..350 mm of 0.1 mm units: 0.1 mm is nearer (0, clamped below), 200 mm is 63,
  // 350 mm is 255, 6553.5 mm is past the window (255).
  ImageUtils::Depth2CVMat8UC3(depth, 5, 1, 200, 150, 0.1f, window);
  EXPECT_EQ(Bytes(window), (std::vector<int>{0, 0, 0, 0, 0, 0, 255, 255, 255, 63, 63, 63, 255, 255, 255}));
  ImageUtils::Depth2CVMat8UC3(depth, 5, 1, 0, 150, 0.1f, window);  // zero span: 0
  EXPECT_EQ(cv::countNonZero(window.reshape(1)), 0);
}

TEST(ImageUtilsMask, DrawMaskTypesAndOverlap) {
  cv::Mat image(3, 3, CV_8UC1, cv::Scalar(1));
  cv::Mat mask = (cv::Mat_<uint8_t>(2, 2) << 0, 7, 9, 0);
  // Nonzero mask values are written into the top-left of the larger image; zeros leave the image's
  // own value.
  ImageUtils::DrawMask(image, mask);
  EXPECT_EQ(Bytes(image), (std::vector<int>{1, 7, 1, 9, 1, 1, 1, 1, 1}));
  cv::Mat colourMask(2, 2, CV_8UC3, cv::Scalar(5, 5, 5));
  cv::Mat before = image.clone();
  // A colour mask on a grey image, or a grey mask on a colour image, changes nothing.
  ImageUtils::DrawMask(image, colourMask);
  EXPECT_EQ(Bytes(image), Bytes(before));
  cv::Mat colourImage(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
  ImageUtils::DrawMask(colourImage, mask);
  EXPECT_EQ(cv::countNonZero(colourImage.reshape(1)), 0);
}

TEST(ImageUtilsColour, CopiesBetweenMatAndRecord) {
  cv::Mat row(1, 2, CV_8UC3);
  row.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 20, 30);
  row.at<cv::Vec3b>(0, 1) = cv::Vec3b(40, 50, 60);
  RIR::ImageInfo info;
  // Without the swap flag, channel 2 of the BGR matrix becomes r and channel 0 becomes b; alpha is
  // set to 255.
  ImageUtils::CVImage2RIRImage(row, info, false, false);
  ASSERT_EQ(info.width, 2);
  ASSERT_EQ(info.height, 1);
  EXPECT_EQ(info.pixels[0].r, 30);
  EXPECT_EQ(info.pixels[0].b, 10);
  EXPECT_EQ(info.pixels[1].r, 60);
  EXPECT_EQ(info.pixels[1].a, 255);
  // The swap flag takes r from channel 0 instead.
  ImageUtils::CVImage2RIRImage(row, info, true, false);
  EXPECT_EQ(info.pixels[0].r, 10);
  EXPECT_EQ(info.pixels[0].b, 30);

  cv::Mat column(2, 1, CV_8UC3);
  column.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  column.at<cv::Vec3b>(1, 0) = cv::Vec3b(4, 5, 6);
  // The flip flag reverses the rows, so the record's first pixel comes from the bottom row.
  ImageUtils::CVImage2RIRImage(column, info, true, true);
  EXPECT_EQ(info.pixels[0].r, 4);
  EXPECT_EQ(info.pixels[1].r, 1);

  // There and back with the same flip gives the colours again, alpha 255.
  RIR::ImageInfo src;
  src.width = 2;
  src.height = 2;
  src.pixels = {RIR::Color4(1, 2, 3, 9), RIR::Color4(4, 5, 6, 9), RIR::Color4(7, 8, 9, 9), RIR::Color4(10, 11, 12, 9)};
  for (bool flip : {false, true}) {
    cv::Mat bgr;
    // With flip, the record's first row lands on the bottom row, written as BGR.
    ImageUtils::RIRImage2CVImage(src, bgr, flip);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.at<cv::Vec3b>(flip ? 1 : 0, 0), cv::Vec3b(3, 2, 1));
    RIR::ImageInfo back;
    ImageUtils::CVImage2RIRImage(bgr, back, false, flip);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(back.pixels[i].r, src.pixels[i].r);
      EXPECT_EQ(back.pixels[i].g, src.pixels[i].g);
      EXPECT_EQ(back.pixels[i].b, src.pixels[i].b);
      EXPECT_EQ(back.pixels[i].a, 255);
    }
  }
}

TEST(ImageUtilsFiles, JpegHasTheLastRowOnTopAndFailuresReturnFalse) {
  qn_test::TempFolder tmp;
  RIR::ImageInfo info;
  info.width = 1;
  info.height = 2;
  info.pixels = {RIR::Color4(255, 0, 0, 255), RIR::Color4(0, 0, 255, 255)};
  // JPEG shares chroma between neighbouring rows, so the JPEG check uses 8-row bands: record
  // rows 0-7 red, rows 8-15 blue; the file's top band is blue.
  RIR::ImageInfo bands;
  bands.width = 16;
  bands.height = 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      bands.pixels.push_back(y < 8 ? RIR::Color4(255, 0, 0, 255) : RIR::Color4(0, 0, 255, 255));
  const std::string jpg = tmp.Join("texture.jpg");
  // The file's top band is blue, so the record's last rows are written first.
  ASSERT_TRUE(ImageUtils::ImageInfo2JPEG(bands, jpg));
  cv::Mat back = cv::imread(jpg, cv::IMREAD_COLOR);
  ASSERT_EQ(back.rows, 16);
  const cv::Vec3b top = back.at<cv::Vec3b>(0, 0), bottom = back.at<cv::Vec3b>(15, 0);
  EXPECT_GT(top[0], 200);  // blue (BGR)
  EXPECT_LT(top[2], 60);
  EXPECT_GT(bottom[2], 200);  // red
  EXPECT_LT(bottom[0], 60);
  // The lossless form keeps the two-pixel example exactly.
  const std::string png = tmp.Join("t.png");
  // The PNG also puts the record's last row, blue, on top: (255, 0, 0) in BGR.
  ASSERT_TRUE(ImageUtils::ImageInfo2PNG(info, png));
  back = cv::imread(png, cv::IMREAD_COLOR);
  EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));

  ::testing::internal::CaptureStdout();
  // Each failure must return false and print an error naming the temporary file; with an unknown
  // extension no file is left at the target name.
  EXPECT_FALSE(ImageUtils::ImageInfo2JPEG(info, tmp.Join("no/such/folder/t.jpg")));
  EXPECT_FALSE(ImageUtils::ImageInfo2JPEG(info, tmp.Join("t.unknownext")));  // OpenCV raises
  RIR::ImageInfo empty;
  EXPECT_FALSE(ImageUtils::ImageInfo2JPEG(empty, tmp.Join("empty.jpg")));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QN  ERROR    in [HIDE"), std::string::npos);
  EXPECT_NE(out.find("t.jpg.tmp-0: No such file or directory"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("t.unknownext")));

  // A disk that fills up while the image is written keeps the old image and says why. The
  // limit leaves room for the captured log line, not for the image.
  std::vector<unsigned char> encoded;
  // The encoded size has to exceed the 400-byte file limit so that the write is cut short.
  ASSERT_TRUE(ImageUtils::EncodeImage(info, ".jpg", encoded));
  ASSERT_GT(encoded.size(), 400u);
  // The lambda returns 0 only if the save fails with the "File too large" message, 1 if it saves,
  // and 2 for any other log.
  EXPECT_EQ(rir_test::RunWithFileSizeLimit(400, false, [&] {
              ::testing::internal::CaptureStdout();
              const bool saved = ImageUtils::ImageInfo2JPEG(info, jpg);
              const std::string log = ::testing::internal::GetCapturedStdout();
              if (saved) return 1;
              return log.find(jpg + ".tmp-0: File too large") != std::string::npos ? 0 : 2;
            }),
            0);
  // The earlier 16-row JPEG is still readable with its blue top band, and no temporary file or
  // link is left.
  back = cv::imread(jpg, cv::IMREAD_COLOR);
  ASSERT_EQ(back.rows, 16);
  EXPECT_GT(back.at<cv::Vec3b>(0, 0)[0], 200);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(jpg + ".tmp-0")));
}

// A cv::Mat is saved as imwrite would write it, through a new file: a link at the name is
// replaced, never written through; an image that cannot be encoded leaves nothing.
TEST(ImageUtilsFiles, SaveImageEncodesByTheNameAndReplacesALink) {
  qn_test::TempFolder tmp;
  cv::Mat grey(6, 5, CV_8UC1, cv::Scalar(77));
  const std::string victim = tmp.Join("victim");
  qn_test::WriteBytes(victim, "precious");
  const std::string png = tmp.Join("grey.png");
  // The PNG name is a symbolic link to a file whose contents must survive the save.
  ASSERT_EQ(::symlink(victim.c_str(), png.c_str()), 0);
  ASSERT_TRUE(ImageUtils::SaveImage(grey, png));
  EXPECT_EQ(qn_test::ReadBytes(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(png));
  const cv::Mat back = cv::imread(png, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(back != grey), 0);

  ::testing::internal::CaptureStdout();
  // An unknown extension fails without creating a file, and a missing folder fails with a message
  // naming the temporary file.
  EXPECT_FALSE(ImageUtils::SaveImage(grey, tmp.Join("grey.unknownext")));
  EXPECT_FALSE(ImageUtils::SaveImage(grey, tmp.Join("no/such/grey.png")));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("grey.png.tmp-0: No such file or directory"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("grey.unknownext")));
}

TEST(ImageUtilsWhitening, CurveValues) {
  struct Case {
    double s;
    std::vector<int> out;
  };
  const std::vector<int> in{0, 1, 64, 128, 200, 254, 255};
  // For each strength, each input level is paired with its expected output; 0 and 255 stay fixed,
  // and the stronger curve lifts mid greys further.
  const Case cases[] = {{10, {0, 3, 130, 189, 231, 254, 255}}, {2, {0, 1, 82, 149, 213, 254, 255}}};
  for (const Case& c : cases) {
    cv::Mat m(1, static_cast<int>(in.size()), CV_8UC4);
    RIR::ImageInfo info;
    info.width = static_cast<int>(in.size());
    info.height = 1;
    for (size_t i = 0; i < in.size(); ++i) {
      m.at<cv::Vec4b>(0, static_cast<int>(i)) = cv::Vec4b(in[i], in[i], in[i], 77);
      info.pixels.push_back(RIR::Color4(in[i], in[i], in[i], 77));
    }
    // The Mat and record overloads must give the same values, and both leave alpha at 77.
    ImageUtils::WhiteningImage(m, c.s);
    ImageUtils::WhiteningImage(info, c.s);
    for (size_t i = 0; i < in.size(); ++i) {
      const cv::Vec4b p = m.at<cv::Vec4b>(0, static_cast<int>(i));
      EXPECT_EQ(p[0], c.out[i]) << c.s << " " << in[i];
      EXPECT_EQ(p[2], c.out[i]);
      EXPECT_EQ(p[3], 77);
      EXPECT_EQ(info.pixels[i].g, c.out[i]);
      EXPECT_EQ(info.pixels[i].a, 77);
    }
  }
  // No curve: record strengths of 1 and below, Mat strengths of exactly 1 and of 0 or below,
  // and other Mat types.
  RIR::ImageInfo info;
  info.width = 1;
  info.height = 1;
  info.pixels = {RIR::Color4(128, 128, 128, 255)};
  // For the record, a strength of 1 or below applies no curve.
  for (double s : {1.0, 0.5}) {
    ImageUtils::WhiteningImage(info, s);
    EXPECT_EQ(info.pixels[0].r, 128);
  }
  for (double s : {1.0, 0.0, -2.0}) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(128, 128, 128));
    ImageUtils::WhiteningImage(m, s);
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128)) << s;
  }
  // A single-channel Mat is left unchanged whatever the strength.
  cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(128));
  ImageUtils::WhiteningImage(grey, 10);
  EXPECT_EQ(grey.at<uint8_t>(0, 0), 128);
  cv::Mat dark(1, 1, CV_8UC3, cv::Scalar(128, 128, 128));
  ImageUtils::WhiteningImage(dark, 0.5);  // 0 < s < 1 darkens
  EXPECT_LT(dark.at<cv::Vec3b>(0, 0)[0], 128);
}

}  // namespace
