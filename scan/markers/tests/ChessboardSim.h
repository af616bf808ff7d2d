#pragma once

#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/markers/CameraCali.h"

namespace markers_test {

// A simulated chessboard rig: a board of 9 x 6 inner corners with 20 mm squares, seen by
// cameras of known intrinsics and poses (no lens distortion). Camera 1 is the world frame;
// camera n's pose maps a camera-1 point X to rn X + tn.
struct BoardRig {
  int width = 640, height = 480;
  cv::Matx33d k{600, 0, 322, 0, 604, 236, 0, 0, 1};
  QN::ChessBoardParam board{9, 6, 20.f, 0.f, 0.f};
  std::vector<cv::Matx33d> rotations;  // camera 1 to camera n
  std::vector<cv::Vec3d> translations;
  std::vector<cv::Matx33d> boardR;  // board to camera 1, one per image
  std::vector<cv::Vec3d> boardT;

  BoardRig(int cameras, int images, unsigned seed = 7) {
    for (int n = 0; n < cameras; ++n) {
      // Cameras 100 mm apart along x, each turned a little towards the middle.
      cv::Mat r;
      cv::Rodrigues(cv::Vec3d(0.01 * n, -0.08 * n, 0.005 * n), r);
      rotations.emplace_back(r);
      translations.push_back(-cv::Matx33d(r) * cv::Vec3d(100.0 * n, 3.0 * n, -5.0 * n));
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> tilt(-0.35, 0.35), spin(-0.3, 0.3), off(-30, 30),
        dist(520, 700);
    while (static_cast<int>(boardR.size()) < images) {
      cv::Mat r;
      cv::Rodrigues(cv::Vec3d(tilt(rng), tilt(rng), spin(rng)), r);
      const cv::Matx33d br(r);
      // Board centre roughly in front of the rig's middle.
      const cv::Vec3d centre(50.0 * (cameras - 1) + off(rng), off(rng), dist(rng));
      const cv::Vec3d bt = centre - br * cv::Vec3d(2.5 * 20, 4 * 20, 0);
      if (!Visible(br, bt, cameras)) continue;
      boardR.push_back(br);
      boardT.push_back(bt);
    }
  }

  std::vector<cv::Point3f> Model() const {
    return ModelStatic(board);
  }

  // Board corners in camera n's image for image i.
  std::vector<cv::Point2f> Corners(int n, int i) const {
    std::vector<cv::Point3d> pts;
    for (const cv::Point3f& p : Model()) pts.push_back(Camera(n, i, cv::Vec3d(p.x, p.y, p.z)));
    std::vector<cv::Point2f> out;
    for (const cv::Point3d& p : pts)
      out.emplace_back(static_cast<float>(k(0, 0) * p.x / p.z + k(0, 2)),
                       static_cast<float>(k(1, 1) * p.y / p.z + k(1, 2)));
    return out;
  }

  cv::Point3d Camera(int n, int i, const cv::Vec3d& boardPoint) const {
    const cv::Vec3d c1 = boardR[i] * boardPoint + boardT[i];
    const cv::Vec3d cn = rotations[n] * c1 + translations[n];
    return {cn[0], cn[1], cn[2]};
  }

  // The board's image in camera n for image i: the textured plane warped by its homography,
  // with mild noise.
  cv::Mat Render(int n, int i, double noise = 2.0) const {
    const int s = 24, margin = 48;  // texture pixels a square; white border
    const int cols = board.boardWidth + 1, rows = board.boardHeight + 1;
    // The model's x runs along the detector's rows (board height), y along its columns.
    cv::Mat texture(rows * s + 2 * margin, cols * s + 2 * margin, CV_8UC1, cv::Scalar(235));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if ((r + c) % 2 == 0)
          texture(cv::Rect(margin + c * s, margin + r * s, s, s)).setTo(cv::Scalar(20));
    // Texture pixel (u, v) -> board point: inner corner (row r, column c) sits at texture
    // (margin + (c + 1) s - 0.5, margin + (r + 1) s - 0.5) and at model (r sq, c sq).
    const double sq = board.squareSize;
    const cv::Matx33d a(0, sq / s, -(margin + s - 0.5) * sq / s,  //
                        sq / s, 0, -(margin + s - 0.5) * sq / s,  //
                        0, 0, 1);
    cv::Matx33d rt;
    const cv::Matx33d r = rotations[n] * boardR[i];
    const cv::Vec3d t = rotations[n] * boardT[i] + translations[n];
    for (int j = 0; j < 3; ++j) {
      rt(j, 0) = r(j, 0);
      rt(j, 1) = r(j, 1);
      rt(j, 2) = t[j];
    }
    const cv::Matx33d h = k * rt * a;
    cv::Mat image;
    cv::warpPerspective(texture, image, cv::Mat(h), cv::Size(width, height), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(128));
    cv::Mat n16;
    image.convertTo(n16, CV_16S);
    cv::Mat g(image.size(), CV_16S);
    cv::randn(g, 0, noise);
    n16 += g;
    n16.convertTo(image, CV_8U);
    return image;
  }

  // Camera n's record (maps camera n's frame into camera 1's).
  void Truth(int n, cv::Matx33d& r, cv::Vec3d& t) const {
    r = rotations[n].t();
    t = -(r * translations[n]);
  }

 private:
  bool Visible(const cv::Matx33d& br, const cv::Vec3d& bt, int cameras) const {
    for (int n = 0; n < cameras; ++n)
      for (const cv::Point3f& p : ModelStatic(board)) {
        const cv::Vec3d c = rotations[n] * (br * cv::Vec3d(p.x, p.y, p.z) + bt) + translations[n];
        const double x = k(0, 0) * c[0] / c[2] + k(0, 2), y = k(1, 1) * c[1] / c[2] + k(1, 2);
        if (x < 40 || x > width - 40 || y < 40 || y > height - 40) return false;
      }
    return true;
  }
  static std::vector<cv::Point3f> ModelStatic(const QN::ChessBoardParam& b) {
    std::vector<cv::Point3f> m;
    for (int r = 0; r < b.boardHeight; ++r)
      for (int c = 0; c < b.boardWidth; ++c) m.emplace_back(r * b.squareSize, c * b.squareSize, 0.f);
    return m;
  }
};

}  // namespace markers_test
