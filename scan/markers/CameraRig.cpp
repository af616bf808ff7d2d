/*
 * Lays out a rig of cameras calibrated against camera 1 and runs its calibration. initCamera sizes
 * the camera and pair lists for the chosen mode and points every pair at its two camera objects.
 * calcAndSaveCamerasRelationship then works per mode: it loads each camera's images and either
 * calibrates it or, when intrinsic records are given, only finds corners. It then
 * stereo-calibrates every pair and writes one pose record per camera. initCamera must run before
 * the calibration, and the pair pointers stay valid only until m_SigCameras is resized again.
 */
#include <cstdio>
#include <exception>

#include "scan/markers/CameraUtils.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

// A single board is shared by every CameraUtils instance, and initCamera overwrites it.
ChessBoardParam CameraUtils::sChessBoardParam;

void CameraUtils::initCamera(unsigned count, unsigned width, unsigned height, float focalGuess,
                             unsigned boardWidth, unsigned boardHeight, float squareSize,
                             float extra1, float extra2, StereoCaliType caliType,
                             unsigned imageCount, unsigned imageStep) {
  // The layout sizes 2 count - 2 and count - 1 would wrap round.
  if (count == 0) {
    QN_LOG_INFO("CameraUtils::initCamera: no camera, rig unchanged");
    return;
  }
  m_CaliType = caliType;
  m_ImageCount = imageCount;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Every camera except camera 1 forms one pair with it, so count 3 gives 2 pairs.
  const int pairs = static_cast<int>(count) - 1;
  if (caliType != kOneSeriesPerCamera) {
    // Each pair gets two objects: even slots are copies of camera 1 and odd slots are camera j +
    // 1. With count 3 and imageStep 20, slots 0 and 1 start at 0 and slots 2 and 3 start at 20, so
    // each pair reads its own block of file numbers.
    m_SigCameras.resize(2 * static_cast<size_t>(count) - 2);
    for (int j = 1; j <= pairs; ++j) {
      const int start = (j - 1) * static_cast<int>(imageStep);
      m_SigCameras[2 * j - 2].set(1, w, h, focalGuess, start);
      m_SigCameras[2 * j - 1].set(j + 1, w, h, focalGuess, start);
    }
    m_BioCameras.resize(pairs);
    for (int k = 1; k <= pairs; ++k) {
      m_BioCameras[k - 1].m_Id = k;
      // The first camera is the odd slot (camera k + 1) and the second is the even copy of camera
      // 1. These pointers address vector elements, so they are set only after the resize above.
      m_BioCameras[k - 1].m_CameraL = &m_SigCameras[2 * k - 1];
      m_BioCameras[k - 1].m_CameraR = &m_SigCameras[2 * k - 2];
    }
  } else {
    m_SigCameras.resize(count);
    for (unsigned i = 0; i < count; ++i)
      m_SigCameras[i].set(static_cast<int>(i) + 1, w, h, focalGuess, 0);
    m_BioCameras.resize(pairs);
    for (int k = 1; k <= pairs; ++k) {
      m_BioCameras[k - 1].m_Id = k;
      // Every pair shares the single camera-1 object at slot 0.
      m_BioCameras[k - 1].m_CameraL = &m_SigCameras[k];
      m_BioCameras[k - 1].m_CameraR = &m_SigCameras[0];
    }
  }
  sChessBoardParam = ChessBoardParam{static_cast<int>(boardWidth), static_cast<int>(boardHeight),
                                     squareSize, extra1, extra2};
  QN_LOG_INFO("CameraUtils::initCamera");
}

void CameraUtils::loadCameraMatrixFromFile(const std::string& dir) {
  char name[4096];
  for (SigCamera& camera : m_SigCameras) {
    const int n = camera.m_Id - 1;
    // Record folders are numbered from 0 (id - 1), while image folders use the id. Failed loads
    // are not reported here, and the camera keeps its earlier intrinsics.
    std::snprintf(name, sizeof name, "%s/%d/Prgb.bin", dir.c_str(), n);
    camera.loadCameraMatrix(std::string(name));
    std::snprintf(name, sizeof name, "%s/%d/Distort.bin", dir.c_str(), n);
    camera.loadDistort(std::string(name));
  }
}

bool CameraUtils::CameraStep(SigCamera& camera, const ChessBoardParam& board, bool haveDir) {
  char folder[4096];
  std::snprintf(folder, sizeof folder, "%s/%d", WorkingFolder().c_str(), camera.m_Id);
  // m_ImageStart offsets the file numbers, so in mode 1 the copies of camera 1 read different
  // files of folder 1.
  camera.loadRGBImages(std::string(folder), static_cast<int>(m_ImageCount), camera.m_ImageStart);
  bool ok = true;
  // With record intrinsics only corners are found and the count is not checked; otherwise
  // calibration must return 0.
  if (haveDir)
    camera.findCorner(board);
  else
    ok = camera.calibration(board, 137) == 0;
  // Images are released once each camera is done; the pair step needs only the corner lists.
  camera.clearImages();
  return ok;
}

int CameraUtils::calcAndSaveCamerasRelationship(const ChessBoardParam& board, const char* dir) {
  try {
    QN_LOG_INFO("CameraUtils::calcAndSaveCamerasRelationship");
    const bool haveDir = dir != nullptr;
    // The records are loaded before any camera step, so the corner-only path and the pair
    // calibration start from these intrinsics.
    if (haveDir) loadCameraMatrixFromFile(dir);
    // Mode 0 calibrates every camera before any pair, while mode 1 handles each pair's two cameras
    // and then that pair.
    if (m_CaliType == kOneSeriesPerCamera) {
      for (size_t i = 0; i < m_SigCameras.size(); ++i) {
        if (!CameraStep(m_SigCameras[i], board, haveDir)) {
          QN_LOG_INFO("单目标定失败 %d", static_cast<int>(i));
          return -1;
        }
      }
      for (size_t k = 0; k < m_BioCameras.size(); ++k) {
        if (m_BioCameras[k].calibration(board, 257) != 0) {
          QN_LOG_INFO("组间标定失败 %d", static_cast<int>(k));
          return -1;
        }
      }
    } else if (m_CaliType == kOneBlockPerPair) {
      for (size_t k = 0; k < m_BioCameras.size(); ++k) {
        BioCamera& pair = m_BioCameras[k];
        if (!CameraStep(*pair.m_CameraL, board, haveDir) ||
            !CameraStep(*pair.m_CameraR, board, haveDir)) {
          QN_LOG_INFO("单目标定失败 %d", static_cast<int>(k));
          return -1;
        }
        if (pair.calibration(board, 257) != 0) {
          QN_LOG_INFO("组间标定失败 %d", static_cast<int>(k));
          return -1;
        }
      }
    } else {
      QN_LOG_INFO("unknown calibration mode");
      return -2;
    }
    QN_LOG_INFO("组间标定完成");

    // Every record is tried; a failed one is named and fails the call at the end.
    bool written = true;
    char name[4096];
    // Camera 1 is the reference, so its record holds the identity rotation and zero translation.
    st_rt_matrix identity{};
    identity.R[0] = identity.R[4] = identity.R[8] = 1.f;
    std::snprintf(name, sizeof name, "%s/Pos_%d.bin", WorkingFolder().c_str(), 1);
    if (!SaveRTMatrix(name, identity)) {
      QN_LOG_ERROR("pose record %s not written", name);
      written = false;
    }
    for (const BioCamera& pair : m_BioCameras) {
      const st_rt_matrix rt = pair.getRT();
      // Pair k's record is numbered k + 1, the id of its first camera. Its transform maps that
      // camera's points into camera 1's frame.
      std::snprintf(name, sizeof name, "%s/Pos_%d.bin", WorkingFolder().c_str(), pair.m_Id + 1);
      if (!SaveRTMatrix(name, rt)) {
        QN_LOG_ERROR("pose record %s not written", name);
        written = false;
      }
      QN_LOG_INFO("RT Matrix%d:{%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f}", pair.m_Id + 1, rt.R[0],
                  rt.R[1], rt.R[2], rt.R[3], rt.R[4], rt.R[5], rt.R[6], rt.R[7], rt.R[8], rt.T[0],
                  rt.T[1], rt.T[2]);
    }
    if (!written) return -3;
    QN_LOG_INFO("保存组间标定RT矩阵数据");
    return 0;
  } catch (...) {
    return -100;
  }
}

}  // namespace QN
