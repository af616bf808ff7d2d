#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "geometry/foundation/SaveFile.h"
#include "scan/markers/CameraUtils.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// OpenCV allocates a matrix from its header's "rows" and "cols" before it reads the data, so a
// header of a few bytes could claim gigabytes (a damaged file took 2.5 minutes and 2 GB). A
// stored matrix is read only when its data holds exactly the values its header declares; an
// absent one reads as the default.
bool CalibrationMatrixFitsItsData(const cv::FileNode& node) {
  if (node.empty() || node.isNone()) return true;
  if (!node.isMap()) return false;
  const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"];
  if (!rows.isInt() || !cols.isInt() || !dt.isString()) return false;
  const int r = static_cast<int>(rows), c = static_cast<int>(cols);
  if (r < 0 || c < 0) return false;
  // The type is "[channels]depth", e.g. "d" or "3f".
  const std::string type = static_cast<std::string>(dt);
  long channels = 1;
  if (!type.empty() && std::isdigit(static_cast<unsigned char>(type[0]))) {
    channels = std::strtol(type.c_str(), nullptr, 10);
    if (channels < 1 || channels > 4) return false;
  }
  const unsigned long long declared =
      static_cast<unsigned long long>(r) * static_cast<unsigned long long>(c) * channels;
  return declared == node["data"].size();
}

void ReadCalibrationMatrix(const cv::FileNode& node, cv::Mat& matrix) {
  if (!CalibrationMatrixFitsItsData(node)) {
    throw std::runtime_error("calibration matrix " + node.name() + ": size does not match its data");
  }
  cv::read(node, matrix, cv::Mat());
}

}  // namespace

int CameraUtils::LoadCaliParam(cv::Mat& cameraMatrixL, cv::Mat& distCoeffL, cv::Mat& cameraMatrixR,
                               cv::Mat& distCoeffR, cv::Mat& rotation, cv::Mat& translation,
                               int& width, int& height, const char* path) {
  if (!path) return -1;
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    // An unopened storage reads as empty; calibrating with that would fail much later.
    if (!fs.isOpened()) return -2;
    std::string w, h;
    cv::read(fs["width"], w, std::string());
    cv::read(fs["height"], h, std::string());
    ReadCalibrationMatrix(fs["cameraMatrixL"], cameraMatrixL);
    ReadCalibrationMatrix(fs["distCoeffL"], distCoeffL);
    ReadCalibrationMatrix(fs["cameraMatrixR"], cameraMatrixR);
    ReadCalibrationMatrix(fs["distCoeffR"], distCoeffR);
    ReadCalibrationMatrix(fs["steroRotation"], rotation);
    ReadCalibrationMatrix(fs["steroTranslation"], translation);
    width = std::atoi(w.c_str());
    height = std::atoi(h.c_str());
    fs.release();
    if (cameraMatrixL.empty() || cameraMatrixR.empty() || rotation.empty() || translation.empty())
      return -2;
    return 0;
  } catch (const std::exception&) {
    return -100;
  } catch (...) {
    return -100;
  }
}

bool CameraUtils::SaveRTMatrix(const char* path, const st_rt_matrix& record) {
  if (!path) return false;
  return RIR::SaveFileContent(path, &record, sizeof record);
}

void CameraUtils::SetWorkingFolder(const std::string& folder) {
  QuenbyUtils::sExtrinsicPath = folder;
}

const std::string& CameraUtils::WorkingFolder() { return QuenbyUtils::sExtrinsicPath; }

bool CameraUtils::UseUserWorkingFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    QN_LOG_ERROR("calibration folder: no home folder");
    return false;
  }
  std::string dir = std::string(home) + "/tessarydata";
  ::mkdir(dir.c_str(), 0755);
  dir += "/calibration";
  struct stat st {};
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    QN_LOG_ERROR("calibration folder %s cannot be made", dir.c_str());
    return false;
  }
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    QN_LOG_ERROR("calibration folder %s is not a folder", dir.c_str());
    return false;
  }
  SetWorkingFolder(dir);
  return true;
}

}  // namespace QN
