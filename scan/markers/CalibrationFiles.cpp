#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "geometry/foundation/SaveFile.h"
#include "scan/markers/CameraUtils.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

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
    cv::read(fs["cameraMatrixL"], cameraMatrixL, cv::Mat());
    cv::read(fs["distCoeffL"], distCoeffL, cv::Mat());
    cv::read(fs["cameraMatrixR"], cameraMatrixR, cv::Mat());
    cv::read(fs["distCoeffR"], distCoeffR, cv::Mat());
    cv::read(fs["steroRotation"], rotation, cv::Mat());
    cv::read(fs["steroTranslation"], translation, cv::Mat());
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
