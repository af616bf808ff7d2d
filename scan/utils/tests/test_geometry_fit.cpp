#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "scan/utils/Geometry.h"

using QN::Geometry;
using QN::st_vector3f;

namespace {

st_vector3f V(float x, float y, float z) { return st_vector3f{x, y, z}; }

// Runs the fit with standard output captured; returns the printed text.
template <class Fit>
std::string Printed(Fit fit) {
  ::testing::internal::CaptureStdout();
  fit();
  return ::testing::internal::GetCapturedStdout();
}

TEST(GeometryFit, RansacExactCasesAndLimits) {
  st_vector3f point = V(7, 7, 7), dir = V(7, 7, 7);
  EXPECT_FALSE(Geometry::FitLineRANSAC({V(1, 1, 1)}, point, dir, nullptr));
  // Two points (line) and three (plane) need no draw and print nothing.
  EXPECT_EQ(Printed([&] {
              EXPECT_TRUE(Geometry::FitLineRANSAC({V(1, 0, 0), V(1, 0, 4)}, point, dir, nullptr));
            }),
            "");
  EXPECT_FLOAT_EQ(dir.z, 1);
  EXPECT_EQ(Printed([&] {
              EXPECT_TRUE(Geometry::FitPlaneRANSAC({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0)}, point,
                                                   dir, nullptr));
            }),
            "");
  EXPECT_FLOAT_EQ(dir.z, 1);
  // Three collinear points: a limit of 1, the first pair is accepted.
  EXPECT_EQ(Printed([&] {
              EXPECT_TRUE(Geometry::FitLineRANSAC({V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)}, point,
                                                  dir, nullptr));
            }),
            "iterator cout:0\n");
  EXPECT_FLOAT_EQ(std::fabs(dir.x), 1);

  // Nothing acceptable: false, outputs untouched, the limit printed (4 points: plane limit 2).
  const std::vector<st_vector3f> spread = {V(0, 0, 0), V(10, 0, 0), V(0, 10, 0), V(0, 0, 10)};
  const Geometry::RANSACParam strict = {-1, 0.5f, 0.9f};
  point = V(7, 7, 7);
  EXPECT_EQ(Printed([&] { EXPECT_FALSE(Geometry::FitPlaneRANSAC(spread, point, dir, &strict)); }),
            "iterator cout:2\n");
  EXPECT_EQ(point.x, 7);
  // Counts of 0 and -2 run nothing; a count above the distinct samples ends at them.
  for (int count : {0, -2}) {
    const Geometry::RANSACParam p = {count, 0.5f, 0.9f};
    EXPECT_FALSE(Geometry::FitLineRANSAC(spread, point, dir, &p)) << count;
    EXPECT_FALSE(Geometry::FitPlaneRANSAC(spread, point, dir, &p)) << count;
  }
  const Geometry::RANSACParam many = {1000000, 0.5f, 0.9f};
  EXPECT_EQ(Printed([&] { EXPECT_FALSE(Geometry::FitLineRANSAC(spread, point, dir, &many)); }),
            "iterator cout:6\n");
  EXPECT_EQ(Printed([&] { EXPECT_FALSE(Geometry::FitPlaneRANSAC(spread, point, dir, &many)); }),
            "iterator cout:4\n");
}

TEST(GeometryFit, RansacStrictTestsAndNearZeroNormal) {
  // Five points: the line through two of them and one at exactly the threshold 1 from it.
  // Counted with a strict test, a line holds at most 2 of 5 = 0.4: with ratio 0.4 nothing is
  // accepted (equal is not above), with 0.39 the first hypothesis is.
  const std::vector<st_vector3f> pts = {V(0, 0, 0), V(4, 0, 0), V(2, 1, 0), V(0, 0, 7),
                                        V(9, 9, 9)};
  st_vector3f point, dir;
  const Geometry::RANSACParam equal = {-1, 1.0f, 0.4f}, below = {-1, 1.0f, 0.39f};
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Geometry::FitLineRANSAC(pts, point, dir, &equal));
  EXPECT_TRUE(Geometry::FitLineRANSAC(pts, point, dir, &below));
  ::testing::internal::GetCapturedStdout();
  // Collinear samples give a normal too short to normalise: every point is then within the
  // threshold and the near-zero normal is returned.
  const std::vector<st_vector3f> line = {V(0, 0, 0), V(1e-4f, 0, 0), V(2e-4f, 0, 0),
                                         V(3e-4f, 0, 0)};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(Geometry::FitPlaneRANSAC(line, point, dir, nullptr));
  ::testing::internal::GetCapturedStdout();
  EXPECT_LE(std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z), 1e-6f);
}

// Run as a child of FreshProcessesDrawTheSameSamples only: prints the engine's next draw after
// both fits.
TEST(GeometryFit, ChildPrintsItsDraws) {
  if (!std::getenv("ORVANE_FIT_CHILD")) GTEST_SKIP() << "runs as a child process only";
  std::vector<st_vector3f> pts;
  for (int i = 0; i < 60; ++i) pts.push_back(V(i * 0.1f, (i % 7) * 0.37f, (i % 5) * 0.21f));
  st_vector3f point{}, normal{};
  const Geometry::RANSACParam p = {20, 0.3f, 0.9f};
  Geometry::FitPlaneRANSAC(pts, point, normal, &p);
  Geometry::FitLineRANSAC(pts, point, normal, &p);
  std::printf("FIT:%u:%g:%g\n", static_cast<unsigned>(QN::sRandom()), point.x, normal.y);
}

#if defined(__linux__)
std::string FitInFreshProcess() {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "no exe";
  const std::string command = std::string("ORVANE_FIT_CHILD=1 '") + exe +
                              "' --gtest_filter=GeometryFit.ChildPrintsItsDraws 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "no pipe";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
  pclose(pipe);
  const size_t at = out.find("FIT:");
  return at == std::string::npos ? "no fit" : out.substr(at, out.find('\n', at) - at);
}

TEST(GeometryFit, FreshProcessesDrawTheSameSamples) {
  const std::string first = FitInFreshProcess();
  EXPECT_EQ(first.rfind("FIT:", 0), 0u) << first;
  EXPECT_EQ(first, FitInFreshProcess());
}
#endif

TEST(GeometryFit, LeastSquaresLineCircleAndPca) {
  st_vector3f point = V(7, 7, 7), dir = V(7, 7, 7);
  EXPECT_FALSE(Geometry::FitLineLeastSquares({V(0, 0, 0), V(1, 1, 1)}, point, dir));
  EXPECT_EQ(point.x, 7);
  // Spread mainly along x: the parameter is x and the point is where x = 0.
  std::vector<st_vector3f> gentle;
  for (int i = -5; i <= 5; ++i) gentle.push_back(V(i, 0.5f * i + 1, -0.25f * i + 3));
  ASSERT_TRUE(Geometry::FitLineLeastSquares(gentle, point, dir));
  EXPECT_NEAR(point.x, 0, 1e-5f);
  EXPECT_NEAR(point.y, 1, 1e-5f);
  EXPECT_NEAR(point.z, 3, 1e-5f);
  const float norm = std::sqrt(0.25f + 0.0625f + 1.0f);
  EXPECT_NEAR(dir.x, 1 / norm, 1e-5f);
  EXPECT_NEAR(dir.y, 0.5f / norm, 1e-5f);
  EXPECT_NEAR(dir.z, -0.25f / norm, 1e-5f);
  // y = 2 x + 1 spreads most along y: the point is where y = 0.
  std::vector<st_vector3f> steep;
  for (int i = -5; i <= 5; ++i) steep.push_back(V(i, 2.0f * i + 1, -1.0f * i + 3));
  ASSERT_TRUE(Geometry::FitLineLeastSquares(steep, point, dir));
  EXPECT_NEAR(point.y, 0, 1e-5f);
  EXPECT_NEAR(point.x, -0.5f, 1e-5f);
  // Vertical: constant x and y, z varying.
  ASSERT_TRUE(Geometry::FitLineLeastSquares({V(2, 3, 0), V(2, 3, 1), V(2, 3, 5)}, point, dir));
  EXPECT_NEAR(dir.z, 1, 1e-6f);
  EXPECT_NEAR(point.x, 2, 1e-5f);
  EXPECT_NEAR(point.y, 3, 1e-5f);
  EXPECT_EQ(point.z, 0);

  cv::Point_<double> centre(9, 9);
  double radius = 9;
  EXPECT_FALSE(Geometry::FitCircleLeastSquares({}, centre, radius));
  ASSERT_TRUE(Geometry::FitCircleLeastSquares({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, centre, radius));
  EXPECT_NEAR(centre.x, 0, 1e-12);
  EXPECT_NEAR(centre.y, 0, 1e-12);
  EXPECT_NEAR(radius, 1, 1e-12);
  // Collinear points: the solve fails and nothing is written.
  centre = {9, 9};
  radius = 9;
  EXPECT_FALSE(Geometry::FitCircleLeastSquares({{0, 0}, {1, 1}, {2, 2}}, centre, radius));
  EXPECT_EQ(centre.x, 9);
  EXPECT_EQ(radius, 9);

  std::vector<cv::Vec<double, 2>> axes;
  std::vector<double> values;
  Geometry::PCA(std::vector<cv::Point_<double>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, axes, values);
  ASSERT_EQ(axes.size(), 2u);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NEAR(std::fabs(axes[0][0]), std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(axes[0][0], axes[0][1], 1e-9);
  EXPECT_NEAR(values[1], 0, 1e-9);
  std::vector<cv::Vec<double, 3>> axes3(7);
  Geometry::PCA(std::vector<cv::Point3_<double>>{{1, 2, 3}}, axes3, values);
  EXPECT_EQ(axes3.size(), 3u);
  EXPECT_EQ(values.size(), 3u);
  Geometry::PCA(std::vector<cv::Point3_<double>>{}, axes3, values);
  EXPECT_EQ(axes3.size(), 3u);
  EXPECT_EQ(values[0], 0);
}

cv::Mat Apply(const cv::Mat& r, const cv::Mat& t, const st_vector3f& b) {
  return r * (cv::Mat_<double>(3, 1) << b.x, b.y, b.z) + t;
}

void ExpectMaps(const cv::Mat& r, const cv::Mat& t, const std::vector<st_vector3f>& a,
                const std::vector<st_vector3f>& b, double tol) {
  for (size_t i = 0; i < a.size(); ++i) {
    const cv::Mat m = Apply(r, t, b[i]);
    EXPECT_NEAR(m.at<double>(0), a[i].x, tol) << i;
    EXPECT_NEAR(m.at<double>(1), a[i].y, tol) << i;
    EXPECT_NEAR(m.at<double>(2), a[i].z, tol) << i;
  }
}

TEST(GeometryAlign, AlignPointsAndTriples) {
  const std::vector<st_vector3f> a = {V(0, 0, 0), V(1, 0, 0), V(0, 2, 0), V(0, 0, 3), V(1, 1, 1)};
  // b: a turned by 90 degrees about z and shifted by (1, 2, 3).
  std::vector<st_vector3f> b;
  for (const st_vector3f& p : a) b.push_back(V(-p.y + 1, p.x + 2, p.z + 3));
  cv::Mat r = cv::Mat::eye(3, 3, CV_64F) * 5, t = cv::Mat::ones(3, 1, CV_64F) * 5;
  EXPECT_FALSE(Geometry::AlignPoints(a, {b.begin(), b.end() - 1}, r, t));
  EXPECT_FALSE(Geometry::AlignPoints({a[0], a[1]}, {b[0], b[1]}, r, t));
  EXPECT_EQ(r.at<double>(0, 0), 5);
  ASSERT_TRUE(Geometry::AlignPoints(a, b, r, t));
  EXPECT_EQ(r.type(), CV_64F);
  ExpectMaps(r, t, a, b, 1e-5);
  ASSERT_TRUE(Geometry::AlignPoints(a, a, r, t));
  EXPECT_NEAR(cv::norm(r - cv::Mat::eye(3, 3, CV_64F)), 0, 1e-6);
  EXPECT_NEAR(cv::norm(t), 0, 1e-6);
  // A mirror image gives a reflection, not a rotation.
  std::vector<st_vector3f> mirror;
  for (const st_vector3f& p : a) mirror.push_back(V(p.x, p.y, -p.z));
  ASSERT_TRUE(Geometry::AlignPoints(a, mirror, r, t));
  EXPECT_NEAR(cv::determinant(r), -1, 1e-6);

  const std::vector<st_vector3f> ta(a.begin(), a.begin() + 3), tb(b.begin(), b.begin() + 3);
  r = cv::Mat::eye(3, 3, CV_64F) * 5;
  EXPECT_FALSE(Geometry::AlignPlanePoints(ta, {b.begin(), b.begin() + 4}, r, t));
  EXPECT_FALSE(Geometry::AlignPlanePoints({a.begin(), a.begin() + 4}, tb, r, t));
  EXPECT_EQ(r.at<double>(0, 0), 5);
  ASSERT_TRUE(Geometry::AlignPlanePoints(ta, tb, r, t));
  ExpectMaps(r, t, ta, tb, 1e-5);
  // Collinear triples: no rotation comes out.
  ASSERT_TRUE(Geometry::AlignPlanePoints({V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)},
                                         {V(0, 0, 0), V(0, 1, 0), V(0, 2, 0)}, r, t));
  EXPECT_GT(std::fabs(std::fabs(cv::determinant(r)) - 1), 0.5);
}

}  // namespace
