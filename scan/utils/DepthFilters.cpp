// Small operations of QuenbyUtils on 16-bit depth images and grid point clouds.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <opencv2/core.hpp>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// Computed in size_t so a large width times height does not overflow int; a zero or negative side
// gives 0 cells, which turns the callers' fills and loops into no-ops.
size_t Cells(int width, int height) {
  return (width > 0 && height > 0) ? size_t(width) * size_t(height) : 0;
}

template <typename T>
bool Holds(const std::vector<T>* list, size_t cells) {
  // A null list fails the check, while a list longer than the grid passes, since callers read only
  // its first cells entries.
  return list && list->size() >= cells;
}

RIR::Vector3 ToVector3(const st_vector3f& v) { return RIR::Vector3(v.x, v.y, v.z); }

}  // namespace

void QuenbyUtils::PointCloud2Image(const RIR::PointCloud* cloud, const st_pl_matrix& pl,
                                   cv::Mat& image) {
  // The image is reset to zeros before any check, so a null cloud still yields a cleared height by
  // width image of signed 16-bit depths.
  image = cv::Mat::zeros(pl.height, pl.width, CV_16SC1);
  if (!cloud) return;
  // K is read as a row-major 3x3 intrinsic matrix: focal lengths at indices 0 and 4, principal
  // point at 2 and 5.
  const double fx = pl.K[0], cx = pl.K[2], fy = pl.K[4], cy = pl.K[5];
  const float inverse = 1.0f / sPointZScale.load(std::memory_order_relaxed);
  for (const RIR::Vector3f& p : cloud->GetCoordList()) {
    const float zf = p[2];
    const double du = p[0] * fx / zf + cx;
    const double dv = p[1] * fy / zf + cy;
    // Outside the int range (or NaN for z = 0) the pixel is outside the image anyway.
    if (!(du > -1 && du < pl.width && dv > -1 && dv < pl.height)) continue;
    const int u = static_cast<int>(du), v = static_cast<int>(dv);
    if (u < 0 || v < 0) continue;
    // Depth goes back to raw units by dividing by the z scale; with a scale of 0.001, z = 1.5
    // becomes 1500. When several points land on one pixel, the last one in the list wins.
    image.at<int16_t>(v, u) = static_cast<int16_t>(static_cast<int>(zf * inverse));
  }
}

void QuenbyUtils::ErodeDepth(const uint16_t* src, uint16_t* dst, int width, int height,
                             int radius) {
  if (!src || !dst) return;
  const size_t cells = Cells(width, height);
  // The whole output is cleared first, so the border band of width radius and every rejected pixel
  // read 0.
  std::fill(dst, dst + cells, uint16_t(0));
  // No interior row exists when the window cannot fit vertically, so the output stays all zero.
  if (radius >= height - radius) return;
  for (int j = std::max(radius, 0); j < height - radius; ++j) {
    for (int k = std::max(radius, 0); k < width - radius; ++k) {
      // A pixel survives only if every pixel of its (2r+1) by (2r+1) window is at least 2; with
      // radius 1, a single zero among the nine cells erases it.
      bool keep = true;
      const int r0 = std::max(j - radius, 0), r1 = std::min(j + radius, height - 1);
      const int c0 = std::max(k - radius, 0), c1 = std::min(k + radius, width - 1);
      for (int r = r0; r <= r1 && keep; ++r)
        for (int c = c0; c <= c1; ++c)
          if (src[size_t(r) * width + c] < 2) {
            keep = false;
            break;
          }
      if (keep) dst[size_t(j) * width + k] = src[size_t(j) * width + k];
    }
  }
}

void QuenbyUtils::ROIDepth(const uint16_t* src, uint16_t* dst, unsigned width, unsigned height,
                           unsigned x0, unsigned y0, unsigned x1, unsigned y1, uint16_t fill) {
  if (!src || !dst) return;
  // Everything outside the rectangle from x0, y0 to x1, y1 (ends exclusive) gets fill. The ends
  // are clipped to the image, and a start at or past its end copies nothing.
  std::fill(dst, dst + size_t(width) * height, fill);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = x0; x < x1; ++x) dst[size_t(y) * width + x] = src[size_t(y) * width + x];
}

bool QuenbyUtils::GradientAnalyse(const uint16_t* depth, uint8_t* gradient, unsigned width,
                                  unsigned height) {
  // Null buffers and finished runs both return true, so the result never signals a failure.
  if (!depth || !gradient) return true;
  const size_t cells = size_t(width) * height;
  std::fill(gradient, gradient + cells, uint8_t(0));
  std::vector<int32_t> work(cells, 0);
  int32_t largest = 0;
  auto at = [&](long y, long x) -> int {
    // Neighbours outside the image read as 0, the same as missing depth.
    if (y < 0 || x < 0 || y >= long(height) || x >= long(width)) return 0;
    return depth[size_t(y) * width + size_t(x)];
  };
  for (long y = 0; y < long(height); ++y) {
    for (long x = 0; x < long(width); ++x) {
      const int e = at(y, x);
      if (e == 0) continue;
      const int up = at(y - 1, x), down = at(y + 1, x), left = at(y, x - 1),
                right = at(y, x + 1);
      // The pixel below is preferred for the vertical difference, and the one above stands in only
      // when below is missing; with both missing the difference is the full depth.
      const int vertical = (down == 0 && up != 0) ? up : down;
      const int vTerm = std::abs(e - vertical);
      int hTerm;
      if (x == 0) {
        hTerm = std::abs(e - right);
      } else {
        // A missing side is replaced by the other one, and the smaller of the two differences is
        // kept. Example: depth 100, below 110, left 95, right 0 gives vertical 10, horizontal 5
        // and g = 30.
        const int l = left != 0 ? left : right;
        const int r = right != 0 ? right : l;
        hTerm = std::min(std::abs(e - r), std::abs(e - l));
      }
      const int32_t g = 2 * (vTerm + hTerm);
      work[size_t(y) * width + size_t(x)] = g;
      largest = std::max(largest, g);
    }
  }
  // A flat image (largest 0) stays all zero rather than dividing by zero.
  if (largest == 0) return true;
  // Scaled so the largest gradient maps to 255; pixels with zero depth stay 0.
  const float factor = 255.0f / static_cast<float>(largest);
  for (size_t i = 0; i < cells; ++i)
    gradient[i] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(work[i]) * factor));
  return true;
}

uint8_t QuenbyUtils::GradientCut(const uint8_t* gradient, unsigned count, float ratio) {
  unsigned histogram[256] = {};
  for (unsigned i = 0; i < count; ++i) ++histogram[gradient[i]];
  // The result is the lowest level at which the running count exceeds count times ratio. Example:
  // 100 pixels with ratio 0.9 give a limit of 90, so the level returned is the first with more
  // than 90 pixels at or below it; 255 if none exceeds it.
  const long long limit = static_cast<long long>(static_cast<float>(count) * ratio);
  long long sum = 0;
  for (int t = 0; t < 256; ++t) {
    sum += histogram[t];
    if (sum > limit) return static_cast<uint8_t>(t);
  }
  return 255;
}

void QuenbyUtils::FilterDepthsByGradient(uint16_t* src, unsigned count, const uint8_t* gradient,
                                         uint8_t threshold, uint16_t* dst) {
  // Each element reads only its own index, so src and dst may be the same buffer.
  for (unsigned i = 0; i < count; ++i) dst[i] = gradient[i] > threshold ? 0 : src[i];
}

void QuenbyUtils::CreateGridPointCloud(RIR::PointCloud* cloud, int width, int height,
                                       const std::vector<float>* depths,
                                       const std::vector<st_vector3f>* points,
                                       const std::vector<st_vector3f>* normals,
                                       const uint8_t* color,
                                       const std::vector<st_texture>* textures, int colorWidth,
                                       int colorHeight, int colorBytes) {
  const size_t cells = Cells(width, height);
  // Every list is read by grid index; a short one would be read past its end.
  if (!cloud || !Holds(depths, cells) || !Holds(points, cells)) return;
  // Normals are optional, but when given they must cover the grid too.
  if (normals && normals->size() < cells) return;
  if (color && !Holds(textures, cells)) return;
  cloud->InitGrid(width, height);
  cloud->SetHasNormal(normals != nullptr);
  if (color) cloud->SetHasColor(true);
  // Cells whose depth is not above 0.01, NaN included, are left unset in the grid.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      if (!((*depths)[i] > 0.01f)) continue;
      const int gx = width - 1 - x;  // mirrored on purpose: image column 0 is grid column w - 1
      cloud->SetGridCoord(gx, y, ToVector3((*points)[i]));
      if (normals) cloud->SetGridNormal(gx, y, ToVector3((*normals)[i]));
      if (color) {
        const st_texture& t = (*textures)[i];
        // Texture coordinates are scaled to colour pixels and clamped to the image; colorBytes is
        // the stride of one pixel, and its first three bytes become the colour with alpha 255.
        const int px = std::max(0, std::min(static_cast<int>(t.u * colorWidth), colorWidth - 1));
        const int py = std::max(0, std::min(static_cast<int>(t.v * colorHeight), colorHeight - 1));
        const uint8_t* b = color + size_t(colorBytes) * (size_t(px) + size_t(colorWidth) * py);
        const RIR::Color4 c(b[0], b[1], b[2], 255);
        cloud->SetGridColor(gx, y, RIR::Color4::Color4ToVector3(c));
      }
    }
  }
}

void QuenbyUtils::ComputeInvalidColors(RIR::PointCloud* cloud, const cv::Mat* image,
                                       const std::vector<st_texture>* textures, bool rgbOrder) {
  if (!cloud || !image || image->empty() || !textures || !cloud->HasGridTopology()) return;
  const int width = cloud->GetWidth(), height = cloud->GetHeight();
  if (!Holds(textures, Cells(width, height))) return;
  if (image->type() != CV_8UC3) return;
  auto tex = [&](int x, int r) { return (*textures)[size_t(r) * width + x]; };
  for (int x = 0; x < width; ++x) {
    // Each column is scanned top to bottom: invalid cells after a valid one are collected, and the
    // next valid cell closes the gap. Gaps above the first or below the last valid cell are never
    // closed.
    int previous = -1;
    std::vector<int> pending;
    for (int y = 0; y < height; ++y) {
      if (!cloud->IsGridValid(x, y)) {
        if (previous >= 0) pending.push_back(y);
        continue;
      }
      if (previous >= 0 && !pending.empty()) {
        // The previous valid cell of this column, found through its point as the grid knows it.
        int px = x, y0 = previous;
        cloud->GetPointGridId(cloud->GetGridPointId(x, previous), px, y0);
        const st_texture t0 = tex(x, y0), t1 = tex(x, y);
        for (int v : pending) {
          // Grid colours are stored per point: a cell without one has nowhere to keep a colour
          // (the store would raise out_of_range), so only cells that hold a point take it.
          if (!cloud->IsGridValid(x, v)) continue;
          // Texture coordinates are blended linearly between the two valid ends; with y0 = 10, y =
          // 14 and v = 12, a = 0.5 takes the midpoint.
          const double a = double(v - y0) / double(y - y0);
          const double u = a * t1.u + (1 - a) * t0.u;
          const double w = a * t1.v + (1 - a) * t0.v;
          const int col = std::max(0, std::min(static_cast<int>(u * image->cols), image->cols - 1));
          const int row = std::max(0, std::min(static_cast<int>(w * image->rows), image->rows - 1));
          const cv::Vec3b& b = image->at<cv::Vec3b>(row, col);
          // With rgbOrder false the first and third channels swap, which suits images stored in
          // OpenCV's BGR order.
          const RIR::Vector3 colour = rgbOrder ? RIR::Vector3(b[0], b[1], b[2])
                                               : RIR::Vector3(b[2], b[1], b[0]);
          cloud->SetGridColor(x, v, colour / 255.0);
        }
      }
      pending.clear();
      previous = y;
    }
  }
}

void QuenbyUtils::Depth2GridPointCloud(const uint16_t* depth, int width, int height, float fx,
                                       float fy, float cx, float cy, std::vector<float>& depths,
                                       std::vector<st_vector3f>& points, RIR::PointCloud* cloud,
                                       bool normals, unsigned step) {
  // A zero step, or one not smaller than the height, falls back to 1.
  const unsigned s = (step != 0 && long(step) < height) ? step : 1;
  Depth2Points(depth, width, height, fx, fy, cx, cy, depths, points, s, false, 40, 3.0f, 0.99f);
  // The grid shrinks by the step: 640 by 400 with step 2 gives 320 by 200, and the normals and the
  // cloud are built on that reduced grid.
  const int cols = width / int(s), rows = height / int(s);
  std::vector<st_vector3f> gridNormals;
  if (normals) CalcNormals(cols, rows, points, gridNormals);
  CreateGridPointCloud2(cloud, cols, rows, depths, points, normals ? &gridNormals : nullptr,
                        nullptr, true, nullptr, nullptr, nullptr);
}

void QuenbyUtils::FilterDepthData(std::vector<float>, int, int, float) {}

uint16_t QuenbyUtils::GetDepthMidZ(const uint16_t* depth, int width, int height) {
  if (!depth) return 0;
  std::set<uint16_t> values;
  // Only the central half of each dimension is sampled; width 640 gives columns 160 to 479.
  const int r0 = height >> 2, r1 = height - (height >> 2);
  const int c0 = width >> 2, c1 = width - (width >> 2);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const uint16_t v = depth[size_t(r) * width + c];
      if (v != 0) values.insert(v);
    }
  if (values.empty()) return 0;
  // The middle of the distinct nonzero values, not of the pixels: values {100, 200, 300, 400} give
  // index 2, so 300, however many pixels hold each value.
  return *std::next(values.begin(), long(values.size() / 2));
}

uint16_t QuenbyUtils::GetDepthAvgZ(const uint16_t* depth, int width, int height, int centerX,
                                   int centerY, int windowWidth, int windowHeight) {
  if (!depth) return 0;
  const int r0 = std::max(centerY - windowHeight / 2, 0);
  const int r1 = std::min(centerY + windowHeight / 2, height);
  const int c0 = std::max(centerX - windowWidth / 2, 0);
  // The window runs from center minus half to center plus half, end exclusive, clipped to the
  // image; width 5 around column 10 covers columns 8 to 11.
  const int c1 = std::min(centerX + windowWidth / 2, width);
  uint64_t sum = 0;  // 64 bits: a large window of 16-bit values overflows 32
  uint64_t count = 0;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const uint16_t v = depth[size_t(r) * width + c];
      sum += v;
      // Zeros add nothing to the sum and are not counted, so the result is the mean of the nonzero
      // depths, or 0 when there are none.
      count += (v != 0);
    }
  return count ? static_cast<uint16_t>(sum / count) : 0;
}

st_vector3f QuenbyUtils::NormalizeVector(const st_vector3f& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Near-zero vectors are returned unchanged instead of being divided by almost nothing.
  if (length < 1e-5f) return v;
  return st_vector3f{v.x / length, v.y / length, v.z / length};
}

void QuenbyUtils::SmoothNormals(int width, int height, const std::vector<st_vector3f>& points,
                                std::vector<st_vector3f>& normals,
                                std::vector<st_vector3f>& smoothed, int radius) {
  const size_t cells = Cells(width, height);
  if (points.size() < cells || normals.size() < cells) return;
  smoothed.assign(cells, st_vector3f{0, 0, 0});
  for (size_t i = 0; i < cells; ++i)
    if (points[i].z > 0.1f) normals[i] = NormalizeVector(normals[i]);
  if (radius < 0) return;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      if (!(points[size_t(i) * width + j].z > 0.1f)) continue;
      float sx = 0, sy = 0, sz = 0, weights = 0;
      for (int k = -radius; k <= radius; ++k) {
        const int r = i + k;
        if (r < 0 || r >= height) continue;
        for (int l = -radius; l <= radius; ++l) {
          const int c = j + l;
          if (c < 0 || c >= width) continue;
          const size_t n = size_t(r) * width + c;
          if (!(points[n].z >= 0.1f)) continue;
          // Closer neighbours weigh more: with radius 1 the centre weighs 8, edge neighbours 6 and
          // corners 4. The centre is always valid here, so weights is never zero.
          const float w = float((2 * radius - std::abs(k) - std::abs(l) + 2) * 2);
          sx += w * normals[n].x;
          sy += w * normals[n].y;
          sz += w * normals[n].z;
          weights += w;
        }
      }
      // Invalid points keep the zero vector set by the assign above.
      smoothed[size_t(i) * width + j] =
          NormalizeVector(st_vector3f{sx / weights, sy / weights, sz / weights});
    }
  }
}

int QuenbyUtils::SearchNearestDepthPointByUV(const std::vector<st_vector3f>& points,
                                             const st_rt_matrix& rt, const st_prgb_matrix& prgb,
                                             float x, float y, float&, float maxDistance,
                                             float earlyStop) {
  float best = maxDistance;
  int result = -1;
  const float fx = prgb.K[0], cx = prgb.K[2], fy = prgb.K[4], cy = prgb.K[5];
  for (size_t i = 0; i < points.size(); ++i) {
    const st_vector3f& p = points[i];
    if (!(p.z > 0.1f)) continue;
    // The point is translated by T first and then rotated by R, and the result is projected with
    // the colour intrinsics.
    const float a = p.x + rt.T[0], b = p.y + rt.T[1], c = p.z + rt.T[2];
    const float qx = rt.R[0] * a + rt.R[1] * b + rt.R[2] * c;
    const float qy = rt.R[3] * a + rt.R[4] * b + rt.R[5] * c;
    const float qz = rt.R[6] * a + rt.R[7] * b + rt.R[8] * c;
    const float fc = qx * fx / qz + cx, fr = qy * fy / qz + cy;
    // Outside the image (also NaN or beyond the int range) the point is skipped.
    if (!(fc > -1 && fc < prgb.width && fr > -1 && fr < prgb.height)) continue;
    const int column = static_cast<int>(fc), row = static_cast<int>(fr);
    if (column < 0 || row < 0) continue;
    // Distance is the L1 pixel distance to (x, y); only a strictly smaller distance replaces the
    // best, so ties keep the lower index.
    const float dist = std::fabs(column - x) + std::fabs(row - y);
    if (dist < best) {
      // The first point closer than earlyStop is returned at once; otherwise -1 means no point
      // came within maxDistance.
      if (dist < earlyStop) return static_cast<int>(i);
      result = static_cast<int>(i);
      best = dist;
    }
  }
  return result;
}

}  // namespace QN
