#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scan/utils/CameraParams.h"

namespace QN {

// A chessboard as the calibration sees it.
struct ChessBoardParam {
  int boardWidth = 0;      // inner corners per row (the detector's pattern width)
  int boardHeight = 0;     // inner corners per column
  float squareSize = 0.f;  // edge of one square; the unit of every calibrated translation
  float extra1 = 0.f;      // carried; no calibration step reads it
  float extra2 = 0.f;      // carried; no calibration step reads it
};

// One camera calibrated from a numbered chessboard series, or given its intrinsics by the
// colour-camera records or a stereo calibration file. Used by one thread at a time; OpenCV
// errors of the calibration itself reach the caller as exceptions.
class SigCamera {
 public:
  SigCamera() = default;
  SigCamera(const SigCamera&) = default;  // matrices share their pixels, lists are copied
  SigCamera& operator=(const SigCamera&) = default;
  virtual ~SigCamera() = default;

  virtual void set(int id, int width, int height, float focalGuess, int imageStart);

  // Reads "<folder>/RGB<n>.jpg" (or "<folder>/HONGWAI<n>.jpg", remapped with m_MapX / m_MapY)
  // for n = start + 1 .. start + count as 8-bit grey into m_Images[0 .. count - 1], growing the
  // list as needed; a missing file is stored as an empty image. False for count 0; the
  // infrared form is also false (nothing read) without remap tables (loadCameraYAML first).
  bool loadRGBImages(const std::string& folder, int count, int start);
  bool loadInfraredImagesAndRemap(const std::string& folder, int count, int start);
  // m_Images = images (pixels shared); false for an empty list.
  bool loadRGBImages(const std::vector<cv::Mat>& images);
  // Writes m_Images[n - 1] to "<prefix><n>.jpg" for n = 1 .. count; write results ignored.
  bool saveImages(const std::string& prefix, int count);
  void clearImages() { m_Images.clear(); }

  // Finds the board (flags 3, corners refined) in every loaded image; fills m_ImagePoints and
  // m_ValidImages. Returns the number of images with the board.
  int findCorner(const ChessBoardParam& board);
  // findCorner, then cv::calibrateCamera from m_FocalGuess at the image centre. 0; -1 (and
  // the intrinsics unchanged) with fewer than four images with the board.
  virtual int calibration(const ChessBoardParam& board, int flags);

  // Intrinsics from a colour-camera record, scaled to m_Width x m_Height; then m_FocalGuess,
  // m_Width and m_Height are taken from the unscaled record (size = twice the principal
  // point). A record of width or height 0 changes nothing (false). The file forms read up to
  // the record's size (the rest zero); false when the file cannot be opened.
  bool loadCameraMatrix(const st_prgb_matrix& record);
  bool loadCameraMatrix(const std::string& path);
  void loadDistort(const st_distort_matrix& record);
  bool loadDistort(const std::string& path);
  // The rectified left camera of a stereo calibration file: remap tables, R1, R2, P1, P2, Q,
  // m_CameraMatrix = P1's left 3 x 3 block, no distortion. False (nothing rectified) when the
  // file is not read whole, its size is below 1 or the rectification fails.
  bool loadCameraYAML(const std::string& path);

  cv::Mat m_CameraMatrix;  // 3 x 3 CV_64F
  cv::Mat m_DistCoeff;     // 5 x 1 CV_64F: k1, k2, p1, p2, k3
  cv::Mat m_CameraMatrixL, m_DistCoeffL, m_CameraMatrixR, m_DistCoeffR, m_StereoR, m_StereoT;
  cv::Mat m_MapX, m_MapY;  // CV_32FC1 remap tables of the rectified left camera
  cv::Mat m_Q, m_R1, m_R2, m_P1, m_P2;
  int m_Id = 0;          // camera number from 1
  int m_Width = 0;       // image size given to the calibration, pixels
  int m_Height = 0;
  int m_ImageStart = 0;  // added to the file numbers of a series
  float m_FocalGuess = 0.f;  // initial focal length, pixels
  double m_CaliError = 0.0;  // RMS reprojection error of the last calibration, pixels
  std::vector<std::vector<cv::Point2f>> m_ImagePoints;
  std::vector<std::vector<cv::Point3f>> m_ObjectPoints;
  std::vector<int> m_ValidImages;  // ascending indices into m_Images of images with the board
  std::vector<cv::Mat> m_Images;
  cv::Mat m_FirstImage;
};

// A stereo pair of the rig: camera m_Id + 1 (first, "L") against camera 1 (second, "R").
class BioCamera {
 public:
  // Stereo calibration on the images where both cameras found the board, intrinsics as the
  // flags say. 0; -1 when no image is common to both.
  int calibration(const ChessBoardParam& board, int flags);
  // R (row by row) and T as floats: a point X of the first camera maps to R X + T in the
  // second camera's frame.
  st_rt_matrix getRT() const;
  // Debug check of the calibration on one image pair: rectifies to twice the size, writes
  // "cali<id>L.jpg" / "cali<id>R.jpg", logs the reprojected board length, and writes the
  // block matcher's disparity of the rectified pair ("disp<id>.bmp") and its point image
  // ("xyz<id>.bmp") into the calibration working folder. Always 0.
  int rectifyMap(const cv::Mat& left, const cv::Mat& right, const ChessBoardParam& board);

  int m_Id = 0;
  double m_CaliError = 0.0;
  SigCamera* m_CameraL = nullptr;  // not owned
  SigCamera* m_CameraR = nullptr;  // not owned
  cv::Mat m_R, m_T, m_E, m_F, m_Q, m_R1, m_R2, m_P1, m_P2;
  cv::Mat m_MapLX, m_MapLY, m_MapRX, m_MapRY;
  cv::Rect m_RoiL, m_RoiR;
  std::vector<std::vector<cv::Point2f>> m_ImagePointsL, m_ImagePointsR;
  std::vector<std::vector<cv::Point3f>> m_ObjectPoints;
};

}  // namespace QN
