// libFuzzer target for the stereo calibration reader (CameraUtils::LoadCaliParam). The first
// input byte picks the file's extension (yml, xml, json: OpenCV's storage formats), the rest
// is the file. A file that loads must hand out every matrix the caller goes on to use.
//   FUZZ_WRITE_SEEDS=DIR fuzz_calibration_files   writes calibration files as seeds, and files
//                                                 whose nesting once hid from the counts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "fuzz/fuzz_support.h"
#include "scan/markers/CameraUtils.h"
#include "scan/utils/tests/XmlNestingShapes.h"

namespace {

const char* const kCalibrationExtensions[] = {".yml", ".xml", ".json"};
std::string gCalibrationBase;

void WriteCalibrationSeeds(const std::string& dir) {
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 480, 0, 320, 0, 480, 200, 0, 0, 1);
  const cv::Mat dist = cv::Mat::zeros(5, 1, CV_64F);
  const cv::Mat r = cv::Mat::eye(3, 3, CV_64F);
  const cv::Mat t = (cv::Mat_<double>(3, 1) << -50, 0, 0);
  for (int kind = 0; kind < 3; ++kind) {
    const std::string path = FuzzScratchPath("calibration_seed") + kCalibrationExtensions[kind];
    {
      cv::FileStorage fs(path, cv::FileStorage::WRITE);
      fs << "width" << "640" << "height" << "400";
      fs << "cameraMatrixL" << k << "distCoeffL" << dist << "cameraMatrixR" << k << "distCoeffR"
         << dist << "steroRotation" << r << "steroTranslation" << t;
    }
    FuzzWriteSeed(dir, std::string("stereo") + kCalibrationExtensions[kind], kind, FuzzReadFile(path));
    std::remove(path.c_str());
  }
  // Nesting that once hid from the counts: 60,000 levels after a construct TinyXML reads in its
  // own way, 100,000 that OpenCV reads where TinyXML reads an attribute value, and 999 JSON
  // levels after a string holding a line end.
  int n = 0;
  for (const qn_test::XmlNestingShape& shape : qn_test::HiddenNestingShapes())
    FuzzWriteSeed(dir, "hidden_nesting_" + std::to_string(n++) + ".xml", 1,
                  qn_test::NestedXml("opencv_storage", shape, 60000));
  std::string levels;
  for (int i = 0; i < 100000; ++i) levels += "<a>";
  FuzzWriteSeed(dir, "nesting_in_a_value.xml", 1,
                "<?xml version=\"1.0\"?>\n<opencv_storage><x k=\"\xe0\">" + levels + "\">1</x></opencv_storage>\n");
  FuzzWriteSeed(dir, "nesting_after_a_line_end.json", 2,
                "{\"a\": \"x\n\", \"b\": " + std::string(999, '[') + "1" + std::string(999, ']') + "}\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteCalibrationSeeds(dir); });
  gCalibrationBase = FuzzScratchPath("calibration");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = gCalibrationBase + kCalibrationExtensions[data[0] % 3];
  if (!FuzzWriteFile(path, data + 1, size - 1)) return 0;
  cv::Mat kL, dL, kR, dR, r, t;
  int w = 0, h = 0;
  const int result = QN::CameraUtils::LoadCaliParam(kL, dL, kR, dR, r, t, w, h, path.c_str());
  std::remove(path.c_str());
  if (result == 0) {
    FuzzCheck(!kL.empty() && !kR.empty() && !r.empty() && !t.empty(), "loaded without a matrix");
  }
  return 0;
}
