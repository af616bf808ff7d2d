#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scan/markers/CameraCali.h"
#include "scan/utils/CameraParams.h"

namespace QN {

// Camera helpers of the marker module (point rectification, the calibration files, the
// calibration working folder, chessboard helpers) and, as an instance, a rig of cameras
// calibrated against camera 1.
class CameraUtils {
 public:
  // 0: one camera object per camera, pair k = camera k + 1 with camera 1, one series each.
  // 1: every pair has its own copy of camera 1 and its own block of image numbers.
  enum StereoCaliType : int { kOneSeriesPerCamera = 0, kOneBlockPerPair = 1 };

  // Rectified position of raw pixel (x, y) of an infrared camera: the lens distortion of the
  // record (k1, k2, p1, p2) is removed by normalised gradient descent from the principal point
  // (at most max(iterations, -1) + 1 steps; when that does not converge the info
  // "CalInvMapXYGradient iterate failed" is logged and the last estimate is used), then the
  // record's matrix M, which takes a rectified pixel to normalised raw coordinates, is
  // inverted for the point. Returns 1; 0 when M cannot be inverted for the point, and then
  // neither output is written.
  static int RectifyXY(double x, double y, const st_map_param& map, double& rectX, double& rectY,
                       int iterations);

  // Reads a stereo calibration file (cv::FileStorage, YAML or XML): the sizes from the texts
  // "width" and "height" (atoi: a number node reads as 0), the matrices "cameraMatrixL",
  // "distCoeffL", "cameraMatrixR", "distCoeffR", "steroRotation", "steroTranslation" as stored
  // (a missing key gives an empty matrix). Before OpenCV sees it, the file must be a regular
  // file of at most 1 MiB without NUL bytes, nested at most 32 levels deep, an XML or JSON
  // file well-formed and a YAML file in the shape OpenCV writes; a file failing
  // that is refused with a log line and nothing touched. Returns 0; -1 for a null path
  // (nothing touched); -2 when the file cannot be opened, is no regular file, or a camera
  // matrix, the rotation or the translation is missing or empty (the distortions may be
  // absent: no distortion); -100 for a refused file, when reading fails or when a stored
  // matrix's rows x cols x channels differ from the number of its data values (matrices read
  // before keep their content, the sizes are unchanged).
  static int LoadCaliParam(cv::Mat& cameraMatrixL, cv::Mat& distCoeffL, cv::Mat& cameraMatrixR,
                           cv::Mat& distCoeffR, cv::Mat& rotation, cv::Mat& translation,
                           int& width, int& height, const char* path);

  // Writes the 48-byte pose record as the whole file, through a safe save (a failed write
  // leaves an earlier file as it was). True when all 48 bytes were written.
  static bool SaveRTMatrix(const char* path, const st_rt_matrix& record);

  // The calibration working folder (QuenbyUtils::sExtrinsicPath). UseUserWorkingFolder points
  // it at <HOME>/tessarydata/calibration, made when missing; false (folder unchanged) without
  // a home folder or when the folder cannot be made. Called once at start-up.
  static void SetWorkingFolder(const std::string& folder);
  static const std::string& WorkingFolder();
  static bool UseUserWorkingFolder();

  // ---- Chessboard helpers ----
  // Corners of the board (inner corners per row, per column), refined to sub-pixel; tries the
  // detector flags 3, 1, 2, 4, 8 in turn. False when none finds it.
  static bool GetChessBoard(const cv::Mat& image, cv::Size boardSize,
                            std::vector<cv::Point2f>& corners);
  // count copies of the board's model points in detector order: (row * square,
  // column * square, 0).
  static void CalcObjPoint(int count, const ChessBoardParam& board,
                           std::vector<std::vector<cv::Point3f>>& objectPoints);
  // The box of the rounded points; its far corner starts at (0, 0), an empty list gives
  // (999999, 999999, -999998, -999998).
  static cv::Rect GetBoundingBox(const std::vector<cv::Point2f>& points);

  // ---- The rig ----
  // Lays out the cameras and pairs (see StereoCaliType; any non-zero type lays out as 1),
  // keeping existing camera objects, and keeps the board in sChessBoardParam. Count 0 is
  // refused and changes nothing.
  void initCamera(unsigned count, unsigned width, unsigned height, float focalGuess,
                  unsigned boardWidth, unsigned boardHeight, float squareSize, float extra1,
                  float extra2, StereoCaliType caliType, unsigned imageCount, unsigned imageStep);
  // Every camera's intrinsics from "<dir>/<id - 1>/Prgb.bin" and "Distort.bin".
  void loadCameraMatrixFromFile(const std::string& dir);
  // Calibrates the rig from "<working folder>/<id>/RGB<n>.jpg": every camera (with dir, the
  // intrinsics come from the record files there and only corners are found), then every
  // pair; writes "Pos_<n>.bin" for camera 1 (identity) and every pair's first camera into the
  // working folder. 0; -1 a camera or pair failed (no record written); -2 an unknown mode;
  // -3 a pose record could not be written (the others were tried); -100 an OpenCV error.
  int calcAndSaveCamerasRelationship(const ChessBoardParam& board, const char* dir);

  std::vector<SigCamera> m_SigCameras;
  std::vector<BioCamera> m_BioCameras;
  StereoCaliType m_CaliType = kOneSeriesPerCamera;
  unsigned m_ImageCount = 0;
  static ChessBoardParam sChessBoardParam;

 private:
  bool CameraStep(SigCamera& camera, const ChessBoardParam& board, bool haveDir);
};

}  // namespace QN
