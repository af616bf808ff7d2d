#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "scan/markers/CameraUtils.h"
#include "scan/markers/tests/StereoFile.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/tests/TempFolder.h"
#include "scan/utils/tests/XmlNestingShapes.h"

namespace {

using QN::CameraUtils;

struct Loaded {
  cv::Mat kL, dL, kR, dR, r, t;
  int w = -7, h = -7;
  int result = 1;
};

Loaded Load(const char* path) {
  Loaded l;
  l.result = CameraUtils::LoadCaliParam(l.kL, l.dL, l.kR, l.dR, l.r, l.t, l.w, l.h, path);
  return l;
}

TEST(CalibrationFiles, StereoFileReader) {
  qn_test::TempFolder dir;
  const markers_test::StereoRig rig;
  for (const char* ext : {".yml", ".xml"}) {
    SCOPED_TRACE(ext);
    const std::string quoted = dir.Join(std::string("quoted") + ext);
    markers_test::WriteStereoFile(quoted, rig, 1280, 800);
    Loaded l = Load(quoted.c_str());
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.w, 1280);
    EXPECT_EQ(l.h, 800);
    EXPECT_EQ(cv::norm(l.kL, rig.k, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(l.r, rig.r, cv::NORM_INF), 0);
    EXPECT_EQ(l.t.type(), CV_64F);

    // Sizes stored as numbers read as 0 (atoi of an empty text); the matrices still arrive.
    const std::string numbers = dir.Join(std::string("numbers") + ext);
    markers_test::WriteStereoFile(numbers, rig, 640, 400, true);
    l = Load(numbers.c_str());
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.w, 0);
    EXPECT_EQ(l.h, 0);
    EXPECT_FALSE(l.kR.empty());
  }

  // A missing translation or camera matrix is refused; missing distortions are not.
  const std::string noT = dir.Join("noT.yml");
  markers_test::WriteStereoFile(noT, rig, 640, 400, false, "steroTranslation");
  Loaded l = Load(noT.c_str());
  EXPECT_EQ(l.result, -2);
  EXPECT_TRUE(l.t.empty());
  const std::string noDist = dir.Join("noDist.yml");
  markers_test::WriteStereoFile(noDist, rig, 640, 400, false, "distCoeffR");
  EXPECT_EQ(Load(noDist.c_str()).result, 0);

  EXPECT_EQ(Load(nullptr).result, -1);
  l = Load(dir.Join("absent.yml").c_str());
  EXPECT_EQ(l.result, -2);
  EXPECT_EQ(l.w, -7);  // nothing touched

  // A matrix header that claims more (or fewer) values than its data holds is refused before
  // OpenCV allocates it: a 40-byte header claimed 2^31 rows.
  const struct {
    const char* label;
    const char* matrix;
  } sizeCases[] = {
      {"rows far beyond the data", "rows: 2147483647\n   cols: 3\n   dt: d\n   data: [ 1., 2., 3. ]"},
      {"rows not a number", "rows: \"#\"\n   cols: 3\n   dt: d\n   data: [ 1., 2., 3. ]"},
      {"fewer values than declared", "rows: 3\n   cols: 1\n   dt: d\n   data: [ 1., 2. ]"},
      {"channels not counted in the data", "rows: 1\n   cols: 3\n   dt: \"3d\"\n   data: [ 1., 2., 3. ]"},
      {"negative columns", "rows: 3\n   cols: -1\n   dt: d\n   data: [ 1., 2., 3. ]"},
  };
  for (const auto& c : sizeCases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.Join("sizes.yml");
    qn_test::WriteBytes(path, std::string("%YAML:1.0\n---\nwidth: \"640\"\nheight: \"400\"\n"
                                          "cameraMatrixL: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n"
                                          "cameraMatrixR: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n"
                                          "steroRotation: !!opencv-matrix\n   ") +
                                  c.matrix +
                                  "\nsteroTranslation: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n"
                                  "   data: [ 1., 2., 3. ]\n");
    l = Load(path.c_str());
    EXPECT_EQ(l.result, -100);
    EXPECT_TRUE(l.r.empty());
  }
  // The same file with a matching header loads; a 3-channel matrix counts every channel.
  const std::string fits = dir.Join("fits.yml");
  qn_test::WriteBytes(fits, "%YAML:1.0\n---\nwidth: \"640\"\nheight: \"400\"\n"
                            "cameraMatrixL: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n"
                            "cameraMatrixR: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n"
                            "steroRotation: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: \"3d\"\n   data: [ 1., 2., 3. ]\n"
                            "steroTranslation: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n"
                            "   data: [ 1., 2., 3. ]\n");
  l = Load(fits.c_str());
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.r.channels(), 3);
  EXPECT_EQ(l.t.rows, 3);

  const std::string broken = dir.Join("broken.yml");
  qn_test::WriteBytes(broken, "%YAML:1.0\nwidth: \"640\"\ncameraMatrixL: [1, 2\n  : }\n");
  EXPECT_EQ(Load(broken.c_str()).result, -100);
}

// Damaged files never reach OpenCV's parsers, which crashed on deep nesting, NUL bytes and XML
// ending inside a tag; what our writer and OpenCV write still loads.
TEST(CalibrationFiles, DamagedFilesAreRefusedBeforeOpenCV) {
  qn_test::TempFolder dir;
  const markers_test::StereoRig rig;
  const std::string good = dir.Join("good.yml");
  markers_test::WriteStereoFile(good, rig, 1280, 800);
  const std::string goodText = qn_test::ReadBytes(good);
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string text;
    const char* why;
  };
  // OpenCV's XML reader took for elements what TinyXML reads as an attribute value and overflowed
  // its stack; files out of the shape OpenCV writes are refused.
  auto insideAValue = [&](const std::string& value, const std::string& rest) {
    return "<?xml version=\"1.0\"?>\n<opencv_storage><x k=\"" + value + "\">" + repeat("<a>", 100000) + rest +
           "\">1</x></opencv_storage>\n";
  };
  std::vector<Case> cases = {
      {"UTF-8 lead byte in a value.xml", insideAValue("\xe0", ""), "shape OpenCV writes"},
      {"entity in a value.xml", insideAValue("&#x", "x1;"), "shape OpenCV writes"},
      {"CDATA.xml", "<?xml version=\"1.0\"?><opencv_storage><c><![CDATA[1]]></c></opencv_storage>",
       "shape OpenCV writes"},
      {"unquoted value.xml", "<?xml version=\"1.0\"?><opencv_storage><c k=1>1</c></opencv_storage>",
       "shape OpenCV writes"},
      {"broken UTF-8.xml", "<?xml version=\"1.0\"?><opencv_storage><c>\"\xe0" "ab\"</c></opencv_storage>",
       "shape OpenCV writes"},
      // A raw line end in a JSON string once ended it for the count, and the brackets after it
      // counted nothing.
      {"line end in a string.json", "{\"a\": \"x\n\", \"b\": " + repeat("[", 500) + "1" + repeat("]", 500) + "}",
       "nested deeper"},
      {"flow.yml", "%YAML:1.0\nwidth: " + repeat("[", 100000) + "\n", "nested deeper"},
      {"map.json", "{\n\"width\": " + repeat("{\"a\": ", 100000) + "\n", "nested deeper"},
      {"dashes.yml", "%YAML:1.0\nwidth:\n  " + repeat("- ", 100000) + "1\n", "nested deeper"},
      {"indent.yml", [&] {
         std::string t = "%YAML:1.0\n";
         for (int i = 0; i < 40; ++i) t += std::string(size_t(i), ' ') + "k:\n";
         return t;
       }(), "nested deeper"},
      {"deep.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>" + repeat("<a>", 100000), "nested deeper"},
      // An escaped quote once hid the brackets after it from the count.
      {"escaped quote.json", "{\"a\": \"x\\\"\", \"b\": " + repeat("[", 100000), "nested deeper"},
      // OpenCV's XML reader crashed on a file ending inside a tag or its declaration.
      {"declaration.xml", "<?xml version=", "no well-formed XML"},
      {"open tag.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<width>\"640\"</width>\n<a b=",
       "no well-formed XML"},
      {"open list.json", "{\n\"width\": \"640\",\n\"data\": [ 1, 2\n", "no well-formed JSON"},
      {"nul.yml", goodText.substr(0, 40) + std::string("\0\0", 2) + goodText.substr(40), "NUL bytes"},
      {"big.yml", goodText + "#" + std::string(size_t(1) << 20, 'x') + "\n", "larger than allowed"},
      // OpenCV's reader never returned from these; a YAML file must have the shape it writes.
      {"marker.yml", "%YAML:1.0\n--- L:a\n- \n-", "no \"key: value\""},
      {"nameless.yml", "%YAML:1.0\n s: 3\n:[ - ]\n", "no \"key: value\""},
      {"tagged.yml", "%YAML:1.0\nk: !!p:-i\n", "no word or number"},
      {"list.yml", "%YAML:1.0\nk: [ 1, [ 2 ] ]\n", "not of numbers"},
      {"open list.yml", "%YAML:1.0\nk: [ 1, 2,\n", "without its end"},
      {"open quote.yml", "%YAML:1.0\nk: \"a\n", "does not end"},
      {"no directive.yml", "k: 1\n", "does not start with %YAML"},
      {"indented key.yml", "%YAML:1.0\n s: 3\nk: -1\n", "indented deeper"},
      {"unaligned key.yml", "%YAML:1.0\nm: !!opencv-matrix\n   rows: 3\n  k: 1\n", "not aligned"},
  };
  for (const qn_test::XmlNestingShape& shape : qn_test::HiddenNestingShapes())
    cases.push_back({std::string(shape.label) + ".xml", qn_test::NestedXml("opencv_storage", shape, 60000), "nested deeper"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    qn_test::WriteBytes(path, c.text);
    testing::internal::CaptureStdout();
    const Loaded l = Load(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.result, -100);
    EXPECT_EQ(l.w, -7);
    EXPECT_TRUE(l.kL.empty());
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
  }
  // A FIFO or a device is not waited on or read.
  const std::string fifo = dir.Join("fifo.yml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Load(fifo.c_str()).result, -2);
  EXPECT_EQ(Load("/dev/zero").result, -2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is not a regular file"), std::string::npos);

  // Sound files of both formats, with comments, quotes and a JSON file, still load.
  const std::string xml = dir.Join("good.xml");
  markers_test::WriteStereoFile(xml, rig, 1280, 800);
  const std::string json = dir.Join("good.json");
  markers_test::WriteStereoFile(json, rig, 1280, 800);
  const std::string commented = dir.Join("commented.yml");
  qn_test::WriteBytes(commented, goodText + "# [[[[ {{{{ <a><a>\nnote: \"[[[[{{{{\"\n");
  // XML as OpenCV writes it, and as a hand might add to it.
  std::string xmlText = qn_test::ReadBytes(xml);
  const size_t root = xmlText.find("<opencv_storage>\n");
  ASSERT_NE(root, std::string::npos);
  xmlText.insert(root + 17,
                 "<!-- caf\xc3\xa9 <x> & \"y\" -->\n<note k='1' j=\"a b\" >\"&lt;caf\xc3\xa9&gt; &#60;&#x3c; "
                 "&amp;\"</note >\n");
  const std::string xmlByHand = dir.Join("by hand.xml");
  qn_test::WriteBytes(xmlByHand, xmlText);
  for (const std::string& path : {good, xml, json, commented, xmlByHand}) {
    SCOPED_TRACE(path);
    const Loaded l = Load(path.c_str());
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.w, 1280);
    EXPECT_EQ(cv::norm(l.r, rig.r, cv::NORM_INF), 0);
  }
}

TEST(CalibrationFiles, PoseRecord) {
  qn_test::TempFolder dir;
  QN::st_rt_matrix rt{};
  for (int i = 0; i < 9; ++i) rt.R[i] = 0.5f + i;
  rt.T[0] = -50.f;
  EXPECT_FALSE(CameraUtils::SaveRTMatrix(dir.Join("missing/Pos_2.bin").c_str(), rt));
  EXPECT_FALSE(CameraUtils::SaveRTMatrix(nullptr, rt));
  const std::string path = dir.Join("Pos_2.bin");
  ASSERT_TRUE(CameraUtils::SaveRTMatrix(path.c_str(), rt));
  const std::string bytes = qn_test::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 48u);
  float first = 0;
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 0.5f);
}

TEST(CalibrationFiles, WorkingFolderUnderTheUsersDataFolder) {
  qn_test::TempFolder dir;
  const std::string before = CameraUtils::WorkingFolder();
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  ::setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_TRUE(CameraUtils::UseUserWorkingFolder());
  EXPECT_EQ(CameraUtils::WorkingFolder(), dir.Join("tessarydata/calibration"));
  EXPECT_EQ(QN::QuenbyUtils::sExtrinsicPath, CameraUtils::WorkingFolder());
  EXPECT_TRUE(std::filesystem::is_directory(CameraUtils::WorkingFolder()));
  // A file where the folder should be: refused, folder unchanged.
  ::setenv("HOME", dir.Join("tessarydata/calibration").c_str(), 1);
  qn_test::WriteBytes(dir.Join("tessarydata/calibration/tessarydata"), "x");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CameraUtils::UseUserWorkingFolder());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CameraUtils::WorkingFolder(), dir.Join("tessarydata/calibration"));
  ::setenv("HOME", oldHome.c_str(), 1);
  CameraUtils::SetWorkingFolder(before);
}

}  // namespace
