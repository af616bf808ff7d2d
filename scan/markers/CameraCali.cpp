/*
 * Calibrates single cameras and camera pairs with OpenCV from chessboard images. A SigCamera loads
 * a numbered image series or takes images directly, then finds and refines the board corners in
 * each image. It then either calibrates its own intrinsics or takes them from binary records or
 * from a stereo calibration file; that file also yields remap tables for its infrared images. A
 * BioCamera points at two SigCameras, keeps the images in which both found the board and estimates
 * the rotation and translation between them, so findCorner must have run on both cameras first.
 * rectifyMap then checks a calibrated pair on one image pair by rectifying it, triangulating the
 * board and computing a disparity map.
 */
#include "scan/markers/CameraCali.h"

#include <cfloat>
#include <cstdio>
#include <exception>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/markers/CameraUtils.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/ImageUtils.h"

namespace QN {

namespace {

// Refinement stops after 20 iterations or once a corner moves less than 0.1 pixel, whichever comes
// first.
const cv::TermCriteria kSubPixCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.1);

void RefineCorners(const cv::Mat& image, std::vector<cv::Point2f>& corners) {
  // A half-size of 5 gives an 11 x 11 search window with no dead zone. Corners are refined in
  // place, so the image must be the one they were found in.
  cv::cornerSubPix(image, corners, cv::Size(5, 5), cv::Size(-1, -1), kSubPixCriteria);
}

// Reads up to sizeof(Record) bytes; the rest stays zero. False when the file cannot be opened.
template <typename Record>
bool ReadRecord(const std::string& path, Record& record) {
  // Zeroing first means a short file leaves the tail of the record zero rather than holding stale
  // values.
  record = Record{};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // The byte count is not checked, so an empty file still returns true; the record forms of the
  // loaders check the fields themselves.
  const size_t got = std::fread(&record, 1, sizeof record, f);
  (void)got;
  std::fclose(f);
  return true;
}

}  // namespace

// ---- Chessboard helpers ----

bool CameraUtils::GetChessBoard(const cv::Mat& image, cv::Size boardSize,
                                std::vector<cv::Point2f>& corners) {
  corners.clear();
  // Each flag set is tried only after the previous one failed, and the first success returns its
  // corners refined.
  for (const int flags : {3, 1, 2, 4, 8}) {
    if (cv::findChessboardCorners(image, boardSize, corners, flags)) {
      RefineCorners(image, corners);
      return true;
    }
  }
  return false;
}

// With a board dimension of 0 or below the pattern is empty, and count empty lists result. For
// example, a board 3 wide and 2 high with square 25 gives (0,0,0), (0,25,0), (0,50,0), (25,0,0)
// and so on: the row steps x.
void CameraUtils::CalcObjPoint(int count, const ChessBoardParam& board,
                               std::vector<std::vector<cv::Point3f>>& objectPoints) {
  std::vector<cv::Point3f> pattern;
  if (board.boardWidth > 0 && board.boardHeight > 0) {
    for (int r = 0; r < board.boardHeight; ++r)
      for (int c = 0; c < board.boardWidth; ++c)
        pattern.emplace_back(r * board.squareSize, c * board.squareSize, 0.f);
  }
  // Every entry is a copy of the same pattern, and a negative count is clamped to an empty result.
  objectPoints.assign(count > 0 ? count : 0, pattern);
}

cv::Rect CameraUtils::GetBoundingBox(const std::vector<cv::Point2f>& points) {
  int minX = 999999, minY = 999999, maxX = 0, maxY = 0;
  for (const cv::Point2f& p : points) {
    const int x = cvRound(p.x), y = cvRound(p.y);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  // Points (10.4, 5.6) and (20.6, 8.2) round to (10, 6) and (21, 8), which gives x 10, y 6, width
  // 12 and height 3. The +1 counts both end pixels.
  return cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// ---- SigCamera ----

void SigCamera::set(int id, int width, int height, float focalGuess, int imageStart) {
  m_Id = id;
  m_Width = width;
  m_Height = height;
  m_FocalGuess = focalGuess;
  m_ImageStart = imageStart;
}

// File numbers start at 1, so count 3 with start 10 reads RGB11, RGB12 and RGB13 into slots 0 to
// 2. The list only grows, so slots past count keep images from an earlier, longer load, and
// findCorner scans those too.
bool SigCamera::loadRGBImages(const std::string& folder, int count, int start) {
  if (count <= 0) return false;
  if (static_cast<int>(m_Images.size()) < count) m_Images.resize(count);
  char name[4096];
  for (int c = 0; c < count; ++c) {
    std::snprintf(name, sizeof name, "%s/RGB%d.jpg", folder.c_str(), c + 1 + start);
    // imread yields an empty Mat for a missing or unreadable file, and findCorner skips such
    // images.
    m_Images[c] = cv::imread(name, cv::IMREAD_GRAYSCALE);
  }
  // m_FirstImage shares the pixels of slot 0, which may be empty.
  m_FirstImage = m_Images[0];
  return true;
}

bool SigCamera::loadInfraredImagesAndRemap(const std::string& folder, int count, int start) {
  if (count <= 0) return false;
  // The tables come from loadCameraYAML and fix the output size, so every infrared image is mapped
  // into the rectified left camera's geometry.
  if (m_MapX.empty() || m_MapY.empty()) {
    QN_LOG_INFO("loadInfraredImagesAndRemap: no remap tables (loadCameraYAML first)");
    return false;
  }
  if (static_cast<int>(m_Images.size()) < count) m_Images.resize(count);
  char name[4096];
  for (int c = 0; c < count; ++c) {
    std::snprintf(name, sizeof name, "%s/HONGWAI%d.jpg", folder.c_str(), c + 1 + start);
    const cv::Mat raw = cv::imread(name, cv::IMREAD_GRAYSCALE);
    // A missing file is stored as an empty image instead of being remapped. This keeps slot c tied
    // to file number c + 1 + start.
    if (raw.empty()) {
      m_Images[c] = cv::Mat();
      continue;
    }
    cv::Mat remapped;
    // Pixels whose source lies outside the raw image become black.
    cv::remap(raw, remapped, m_MapX, m_MapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    m_Images[c] = remapped;
  }
  m_FirstImage = m_Images[0];
  return true;
}

bool SigCamera::loadRGBImages(const std::vector<cv::Mat>& images) {
  m_Images = images;
  if (!m_Images.empty()) m_FirstImage = m_Images[0];
  return !m_Images.empty();
}

bool SigCamera::saveImages(const std::string& prefix, int count) {
  char name[4096];
  // The loop stops at the smaller of count and the number of loaded images.
  for (int n = 1; n <= count && n <= static_cast<int>(m_Images.size()); ++n) {
    std::snprintf(name, sizeof name, "%s%d.jpg", prefix.c_str(), n);
    // The result is not examined: a failed debug image changes nothing.
    ImageUtils::SaveImage(m_Images[n - 1], name);
  }
  return true;
}

int SigCamera::findCorner(const ChessBoardParam& board) {
  // Both lists are rebuilt and grow in step, so m_ImagePoints[k] belongs to image m_ValidImages[k]
  // and the indices ascend. BioCamera::calibration relies on both facts.
  m_ValidImages.clear();
  m_ImagePoints.clear();
  QN_LOG_INFO("Camera%d findCorner %d", m_Id, static_cast<int>(m_Images.size()));
  const cv::Size size(board.boardWidth, board.boardHeight);
  for (size_t i = 0; i < m_Images.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const cv::Mat& image = m_Images[i];
    std::vector<cv::Point2f> corners;
    // Only flags 3 are tried here, unlike in GetChessBoard. Empty images from missing files are
    // skipped before detection.
    if (image.data && image.total() > 0 && cv::findChessboardCorners(image, size, corners, 3)) {
      RefineCorners(image, corners);
      m_ImagePoints.push_back(corners);
      m_ValidImages.push_back(static_cast<int>(i));
      QN_LOG_INFO("The image  %d findCorner successed", n);
    } else {
      QN_LOG_INFO("The image  %d findCorner failed.", n);
    }
  }
  return static_cast<int>(m_ValidImages.size());
}

int SigCamera::calibration(const ChessBoardParam& board, int flags) {
  const int n = findCorner(board);
  // At least four board views are required, and the early return leaves m_CameraMatrix and
  // m_DistCoeff untouched.
  if (n <= 3) {
    QN_LOG_INFO("SigCamera::calibration error, corner :%d", n);
    return -1;
  }
  QN_LOG_INFO("单相机有效图片数：%d", n);
  CameraUtils::CalcObjPoint(n, board, m_ObjectPoints);
  // The starting guess uses m_FocalGuess on both axes and puts the principal point at the image
  // centre, so 1280 x 720 gives (640, 360).
  m_CameraMatrix = (cv::Mat_<double>(3, 3) << m_FocalGuess, 0, m_Width * 0.5, 0, m_FocalGuess,
                    m_Height * 0.5, 0, 0, 1);
  // Distortion starts from zero, and the flags decide which terms the solver may change.
  m_DistCoeff = cv::Mat::zeros(5, 1, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  // Returns the RMS reprojection error. The intrinsics are refined in place, and the per-view
  // rotations and translations are discarded.
  m_CaliError = cv::calibrateCamera(
      m_ObjectPoints, m_ImagePoints, cv::Size(m_Width, m_Height), m_CameraMatrix, m_DistCoeff,
      rvecs, tvecs, flags,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
  QN_LOG_INFO("SigCamera::calibration m_CameraMatrix %d", m_Id);
  for (int r = 0; r < 3; ++r)
    QN_LOG_INFO("{%f, %f, %f}", m_CameraMatrix.at<double>(r, 0), m_CameraMatrix.at<double>(r, 1),
                m_CameraMatrix.at<double>(r, 2));
  const double* d = m_DistCoeff.ptr<double>(0);
  QN_LOG_INFO("SigCamera::m_DistCoeff {k1:%f, k2:%f, p1:%f, p2:%f, k3:%f}", d[0], d[1], d[2], d[3],
              d[4]);
  QN_LOG_INFO("SigCamera%d CaliParamError: %f", m_Id, m_CaliError);
  return 0;
}

bool SigCamera::loadCameraMatrix(const st_prgb_matrix& record) {
  // A zeroed or short record would divide by zero.
  if (record.width == 0 || record.height == 0) {
    QN_LOG_INFO("loadCameraMatrix: record size %u x %u ignored", record.width, record.height);
    return false;
  }
  const float* k = record.K;
  // Scales the record's intrinsics from the record's image size to this camera's. For example,
  // record width 1920 with m_Width 960 gives sx 0.5, so fx 1000 becomes 500 and cx 960 becomes
  // 480.
  const float sx = static_cast<float>(m_Width) / static_cast<float>(record.width);
  const float sy = static_cast<float>(m_Height) / static_cast<float>(record.height);
  // K is read row by row: k[0] is fx, k[2] is cx, k[4] is fy and k[5] is cy.
  const float fx = k[0] * sx, fy = k[4] * sy, cx = k[2] * sx, cy = k[5] * sy;
  m_CameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
  m_FocalGuess = k[0];
  // This runs after the scaling, which needs the old size. The new size is twice the unscaled
  // principal point, so cx 959.5 gives width 1919.
  m_Width = static_cast<int>(2 * k[2]);
  m_Height = static_cast<int>(2 * k[5]);
  QN_LOG_INFO("loadCameraMatrix {fx:%f, fy:%f, cx:%f, cy:%f}\\n", fx, fy, cx, cy);
  return true;
}

bool SigCamera::loadCameraMatrix(const std::string& path) {
  st_prgb_matrix record;
  if (!ReadRecord(path, record)) {
    QN_LOG_INFO("loadCameraMatrix open %s failed\\n", path.c_str());
    return false;
  }
  // Opening succeeds for any readable file, and the width and height check in the record form then
  // decides.
  return loadCameraMatrix(record);
}

void SigCamera::loadDistort(const st_distort_matrix& record) {
  // The record order k1, k2, p1, p2, k3 is the order of OpenCV's five-term distortion vector.
  m_DistCoeff = (cv::Mat_<double>(5, 1) << record.k1, record.k2, record.p1, record.p2, record.k3);
  QN_LOG_INFO("loadDistort {k1:%f, k2:%f, k3:%f, k4:%f, k5:%f}\\n", record.k1, record.k2,
              record.p1, record.p2, record.k3);
}

bool SigCamera::loadDistort(const std::string& path) {
  st_distort_matrix record;
  if (!ReadRecord(path, record)) {
    QN_LOG_INFO("loadDistort open %s failed\\n", path.c_str());
    return false;
  }
  loadDistort(record);
  return true;
}

bool SigCamera::loadCameraYAML(const std::string& path) {
  // These are starting sizes that a successful read replaces with the file's. A size below 1, such
  // as a width stored as a number node that reads as 0, fails the call below.
  int w = 640, h = 400;
  const int read = CameraUtils::LoadCaliParam(m_CameraMatrixL, m_DistCoeffL, m_CameraMatrixR,
                                              m_DistCoeffR, m_StereoR, m_StereoT, w, h,
                                              path.c_str());
  if (read < 0 || w < 1 || h < 1) {
    QN_LOG_INFO("loadCameraYAML %s failed (%d, size %d x %d)", path.c_str(), read, w, h);
    return false;
  }
  try {
    // Results go to locals and reach the members only after both OpenCV calls succeed, so an
    // exception leaves the earlier R1, R2, P1, P2, Q and maps intact.
    cv::Mat r1, r2, p1, p2, q, mapX, mapY;
    // Flags 0 and alpha -1 are used, with the output size equal to the input size, so the maps
    // cover the file's width x height.
    cv::stereoRectify(m_CameraMatrixL, m_DistCoeffL, m_CameraMatrixR, m_DistCoeffR, cv::Size(w, h),
                      m_StereoR, m_StereoT, r1, r2, p1, p2, q, 0, -1, cv::Size(w, h));
    cv::initUndistortRectifyMap(m_CameraMatrixL, m_DistCoeffL, r1, p1, cv::Size(w, h), CV_32FC1,
                                mapX, mapY);
    m_R1 = r1;
    m_R2 = r2;
    m_P1 = p1;
    m_P2 = p2;
    m_Q = q;
    m_MapX = mapX;
    m_MapY = mapY;
    // The remapped images carry no distortion, so the camera model becomes P1's intrinsic block
    // with zero distortion.
    p1(cv::Rect(0, 0, 3, 3)).convertTo(m_CameraMatrix, CV_64F);
    m_DistCoeff = cv::Mat::zeros(5, 1, CV_64F);
  } catch (const std::exception& e) {
    QN_LOG_INFO("loadCameraYAML %s: rectification failed: %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

// ---- BioCamera ----

int BioCamera::calibration(const ChessBoardParam& board, int flags) {
  // Only the first camera's list is checked; an empty second list yields zero matches below.
  if (m_CameraL->m_ValidImages.empty()) return -1;
  m_ImagePointsL.clear();
  m_ImagePointsR.clear();
  const std::vector<int>& a = m_CameraL->m_ValidImages;
  const std::vector<int>& b = m_CameraR->m_ValidImages;
  int matches = 0;
  // A merge walk over two ascending index lists keeps the images in which both cameras found the
  // board. For example, a = {0, 2, 3} and b = {1, 2, 3} pair images 2 and 3. m_ImagePoints[i] and
  // [j] hold the corners of a[i] and b[j].
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      m_ImagePointsL.push_back(m_CameraL->m_ImagePoints[i]);
      m_ImagePointsR.push_back(m_CameraR->m_ImagePoints[j]);
      ++matches;
      ++i;
      ++j;
    }
  }
  if (matches == 0) return -1;
  CameraUtils::CalcObjPoint(matches, board, m_ObjectPoints);
  // The image size is the first camera's. Both cameras' matrices and distortions are passed in
  // place, so the flags decide whether they change. The essential and fundamental matrices land in
  // m_E and m_F.
  m_CaliError = cv::stereoCalibrate(
      m_ObjectPoints, m_ImagePointsL, m_ImagePointsR, m_CameraL->m_CameraMatrix,
      m_CameraL->m_DistCoeff, m_CameraR->m_CameraMatrix, m_CameraR->m_DistCoeff,
      cv::Size(m_CameraL->m_Width, m_CameraL->m_Height), m_R, m_T, m_E, m_F, flags,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-6));
  QN_LOG_INFO("BioCamera%d CaliParamError: %f", m_Id, m_CaliError);
  return 0;
}

st_rt_matrix BioCamera::getRT() const {
  st_rt_matrix rt{};
  cv::Mat r, t;
  // Converting lets at<double> read correctly whatever depth the stored matrices have.
  m_R.convertTo(r, CV_64F);
  m_T.convertTo(t, CV_64F);
  // i / 3 is the row and i % 3 the column, so R is stored row by row.
  for (int i = 0; i < 9; ++i) rt.R[i] = static_cast<float>(r.at<double>(i / 3, i % 3));
  for (int i = 0; i < 3; ++i) rt.T[i] = static_cast<float>(t.at<double>(i));
  return rt;
}

int BioCamera::rectifyMap(const cv::Mat& left, const cv::Mat& right, const ChessBoardParam& board) {
  const std::string& folder = CameraUtils::WorkingFolder();
  char name[4096];
  const cv::Size boardSize(board.boardWidth, board.boardHeight);
  std::vector<cv::Point2f> cl, cr;
  if (CameraUtils::GetChessBoard(left, boardSize, cl)) m_RoiL = CameraUtils::GetBoundingBox(cl);
  if (CameraUtils::GetChessBoard(right, boardSize, cr)) m_RoiR = CameraUtils::GetBoundingBox(cr);

  // Rectified images are twice the calibration size on each axis, so 640 x 400 becomes 1280 x 800.
  // The maps and the valid regions refer to that size.
  const cv::Size size(m_CameraL->m_Width, m_CameraL->m_Height);
  const cv::Size big(2 * size.width, 2 * size.height);
  // Writes the valid pixel regions of both rectified images into m_RoiL and m_RoiR, which the
  // block matcher uses below.
  cv::stereoRectify(m_CameraL->m_CameraMatrix, m_CameraL->m_DistCoeff, m_CameraR->m_CameraMatrix,
                    m_CameraR->m_DistCoeff, size, m_R, m_T, m_R1, m_R2, m_P1, m_P2, m_Q, 1280, -1,
                    big, &m_RoiL, &m_RoiR);
  cv::initUndistortRectifyMap(m_CameraL->m_CameraMatrix, m_CameraL->m_DistCoeff, m_R1, m_P1, big,
                              CV_32FC1, m_MapLX, m_MapLY);
  cv::initUndistortRectifyMap(m_CameraR->m_CameraMatrix, m_CameraR->m_DistCoeff, m_R2, m_P2, big,
                              CV_32FC1, m_MapRX, m_MapRY);
  cv::Mat rectL, rectR;
  cv::remap(left, rectL, m_MapLX, m_MapLY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::remap(right, rectR, m_MapRX, m_MapRY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  std::snprintf(name, sizeof name, "%s/cali%dL.jpg", folder.c_str(), m_Id);
  ImageUtils::SaveImage(rectL, name);
  std::snprintf(name, sizeof name, "%s/cali%dR.jpg", folder.c_str(), m_Id);
  ImageUtils::SaveImage(rectR, name);

  // Corners are searched again in the rectified pair, so disparities are measured where matching
  // points share a row.
  const bool foundL = CameraUtils::GetChessBoard(rectL, boardSize, cl);
  const bool foundR = CameraUtils::GetChessBoard(rectR, boardSize, cr);
  if (foundL && foundR && !cl.empty() && cl.size() == cr.size()) {
    std::vector<cv::Point3f> disparity, points;
    // Each corner becomes (x, y, xL - xR), and Q maps it to 3D. The first and last corners are
    // opposite ends of the board, and their distance is in the units of squareSize.
    for (size_t i = 0; i < cl.size(); ++i) disparity.emplace_back(cl[i].x, cl[i].y, cl[i].x - cr[i].x);
    cv::perspectiveTransform(disparity, points, m_Q);
    QN_LOG_INFO("BioCamera%d rectify cornor distance: %f", m_Id,
                cv::norm(points.front() - points.back()));
  } else {
    QN_LOG_INFO("BioCamera%d rectify cornor distance: fail", m_Id);
  }

  // The matcher uses 16 disparities and block size 5, which replaces the 9 given to create.
  cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(16, 9);
  bm->setBlockSize(5);
  bm->setROI1(m_RoiL);
  bm->setROI2(m_RoiR);
  bm->setPreFilterCap(31);
  bm->setMinDisparity(0);
  bm->setNumDisparities(16);
  bm->setTextureThreshold(10);
  bm->setUniquenessRatio(0);
  bm->setSpeckleWindowSize(100);
  bm->setSpeckleRange(32);
  bm->setDisp12MaxDiff(-1);
  // The regions and Q belong to the rectified images, so the disparity is of those.
  cv::Mat disp, disp8, xyz;
  bm->compute(rectL, rectR, disp);
  // The matcher stores disparities times 16, so 16 levels reach 256, and the factor 255 / 256 maps
  // them onto 0 to 255.
  disp.convertTo(disp8, CV_8U, 255 / (16 * 16.));
  // Passing true pushes pixels without a disparity to a large depth. Reprojecting the raw
  // fixed-point disparities gives points one sixteenth of their size, which the multiplication by
  // 16 undoes.
  cv::reprojectImageTo3D(disp, xyz, m_Q, true);
  xyz = xyz * 16;
  std::snprintf(name, sizeof name, "%s/disp%d.bmp", folder.c_str(), m_Id);
  ImageUtils::SaveImage(disp8, name);
  std::snprintf(name, sizeof name, "%s/xyz%d.bmp", folder.c_str(), m_Id);
  ImageUtils::SaveImage(xyz, name);
  return 0;
}

}  // namespace QN
