// The depth-frame to grid point cloud conversion of QuenbyUtils.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/detail/FrameBuffers.h"
#include "scan/utils/detail/PlaneRemoval.h"
#include "scan/utils/detail/UndistortCache.h"

namespace QN {

namespace {

// Each setting is an independent atomic value with no ordering against other data, so relaxed
// loads and stores suffice.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The step actually used: 1 for 0 or for a step not below the height.
unsigned EffectiveStep(unsigned step, int h) {
  // Examples: step 4 with h 480 gives 4; step 0 gives 1; step 480 with h 480 gives 1; a negative h
  // becomes 0, so any step gives 1.
  return (step != 0 && step < static_cast<unsigned>(std::max(h, 0))) ? step : 1;
}

bool IsInvalidFrame(const uint16_t* depth, const st_pl_matrix* pl) {
  if (!depth || !pl || pl->width == 0 || pl->height == 0) return true;
  // A last pixel of 0xFFFF rejects the frame. The read requires depth to hold width * height
  // values.
  return depth[static_cast<size_t>(pl->width) * pl->height - 1] == 0xFFFF;
}

}  // namespace

void QuenbyUtils::SetClipPlaneThreshold(float distance, float angleDegrees) {
  sClipPlaneDistance.store(distance, kRelaxed);
  // The angle is stored as its cosine, for example 10 degrees becomes about 0.985. Readers of
  // sClipPlaneAngle therefore get a cosine, not degrees.
  sClipPlaneAngle.store(static_cast<float>(std::cos(static_cast<double>(angleDegrees) * ONE_RADIAN)),
                        kRelaxed);
}

namespace {

using detail::FrameVector;

// The conversion's steps on plain arrays of cols * rows cells; the public forms below wrap
// them for std::vector, the conversion itself runs them on recycled frame arrays.

// Back-projects the full cells; depths and points must be zero. Returns the valid count.
int BackProject(const uint16_t* depth, int w, unsigned s, int cols, int rows, float fx, float fy,
                float cx, float cy, float zScale, float clip, float* depths, st_vector3f* points) {
  // Inverts the pinhole projection per cell: x = (u - cx) z / fx and y = (v - cy) z / fy. For
  // example, u = 400, cx = 320, z = 500 and fx = 500 give x = 80.
  int count = 0;
  // Only full cells are sampled: a step that does not divide the frame leaves the last
  // partial row and column of pixels out.
  for (int r = 0; r < rows; ++r) {
    // Cell (r, c) samples the single pixel (c * s, r * s), the top-left pixel of its block.
    const int v = r * static_cast<int>(s);
    const uint16_t* row = depth + static_cast<size_t>(v) * w;
    const float vy = static_cast<float>(v) - cy;
    float* cellDepth = depths + static_cast<size_t>(r) * cols;
    st_vector3f* cellPoint = points + static_cast<size_t>(r) * cols;
    for (int c = 0; c < cols; ++c) {
      const int u = c * static_cast<int>(s);
      const float z = static_cast<float>(row[u]) * zScale;
      // The negated test also rejects a NaN depth. Kept depths lie in 0.1..clip after scaling.
      if (!(z >= 0.1 && z <= clip)) continue;
      cellDepth[c] = z;
      cellPoint[c] = st_vector3f{(static_cast<float>(u) - cx) * z / fx, vy * z / fy, z};
      ++count;
    }
  }
  return count;
}

// normals must be zero.
void GridNormals(int cols, int rows, const st_vector3f* points, st_vector3f* normals) {
  // Two depths count as close when they differ by at most 5 units.
  auto close = [](float p, float q) { return std::fabs(p - q) <= 5; };
  // Each 2 x 2 block yields one triangle: A at (r, c), B below it and C below-right.
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c + 1 < cols; ++c) {
      const size_t ia = static_cast<size_t>(r) * cols + c;
      const size_t ib = ia + cols;
      const size_t ic = ib + 1;
      const st_vector3f& A = points[ia];
      const st_vector3f& B = points[ib];
      const st_vector3f& C = points[ic];
      if (!(A.z > 0.1 && B.z > 0.1 && C.z > 0.1)) continue;
      // A triangle spanning a depth jump is skipped, so surfaces on either side of an edge do not
      // bend each other's normals.
      if (!(close(A.z, B.z) && close(A.z, C.z) && close(B.z, C.z))) continue;
      const float ux = B.x - A.x, uy = B.y - A.y, uz = B.z - A.z;
      const float vx = C.x - A.x, vy = C.y - A.y, vz = C.z - A.z;
      // The cross product (B - A) x (C - A) is left unnormalised, so larger triangles weigh more
      // in each corner's sum.
      const float nx = uy * vz - uz * vy;
      const float ny = uz * vx - ux * vz;
      const float nz = ux * vy - uy * vx;
      for (size_t i : {ia, ib, ic}) {
        normals[i].x += nx;
        normals[i].y += ny;
        normals[i].z += nz;
      }
    }
  }
  const size_t cells = static_cast<size_t>(cols) * rows;
  for (size_t i = 0; i < cells; ++i) {
    if (!(points[i].z > 0.1)) continue;
    st_vector3f& n = normals[i];
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A near-zero sum, such as a cell with no valid triangle, stays unnormalised; an untouched
    // cell keeps a zero normal.
    if (length >= 1e-5) {
      n.x /= length;
      n.y /= length;
      n.z /= length;
    }
  }
}

// Cells of depth 0.1 or less keep their texture entry.
void TextureCoords(int cols, int rows, const st_rt_matrix& rt, const st_prgb_matrix& prgb,
                   const st_vector3f* points, const float* depths, st_texture* textures,
                   std::vector<int>& invalid) {
  invalid.clear();
  const size_t cells = static_cast<size_t>(cols) * rows;
  // The records are packed: copied out, never read through a pointer into them.
  float R[9], T[3];
  // Copying into local arrays avoids reading floats in place inside the packed record.
  std::memcpy(R, rt.R, sizeof(R));
  std::memcpy(T, rt.T, sizeof(T));
  const float fx = prgb.K[0], cx = prgb.K[2], fy = prgb.K[4], cy = prgb.K[5];
  const float width = prgb.width, height = prgb.height;
  // Computed row by row (the cells' memory order); only the invalid list needs the
  // column-major order, and it is gathered from a byte per cell afterwards.
  FrameVector<uint8_t> outside(cells, 0);
  bool anyOutside = false;
  for (size_t i = 0; i < cells; ++i) {
    if (!(depths[i] > 0.1)) continue;
    const float X = points[i].x + T[0], Y = points[i].y + T[1], Z = points[i].z + T[2];
    const float qx = R[0] * X + R[1] * Y + R[2] * Z;
    const float qy = R[3] * X + R[4] * Y + R[5] * Z;
    const float qz = R[6] * X + R[7] * Y + R[8] * Z;
    // The colour pixel is divided by the record's width and height. For example, qx = 100, qz =
    // 500, fx = 600, cx = 320 and width 640 give (120 + 320) / 640 = 0.6875.
    const float u = (qx * fx / qz + cx) / width;
    const float v = (qy * fy / qz + cy) / height;
    // The lower bound 1e-5 makes a coordinate of exactly 0 count as outside.
    if (u >= 1e-5 && u <= 1 && v >= 1e-5 && v <= 1) {
      textures[i] = st_texture{u, v};
    } else {
      outside[i] = 1;
      anyOutside = true;
    }
  }
  if (!anyOutside) return;
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      // invalid is filled column by column, so the indices ascend in column-major order, even
      // though each index is still r * cols + c.
      if (outside[i]) invalid.push_back(static_cast<int>(i));
    }
  }
}

// normals, colorImage (with textures) and pixels may be null.
void BuildGridCloud(RIR::PointCloud* cloud, int cols, int rows, const float* depths,
                    const st_vector3f* points, const st_vector3f* normals, const cv::Mat* colorImage,
                    bool rgbOrder, const st_texture* textures, RIR::ImageInfo* image,
                    std::vector<int>* pixels) {
  // Colour needs both the image and the texture coordinates; either one alone leaves the points
  // uncoloured.
  const bool colour = colorImage && textures;
  // Only a three-channel image can colour the points; anything else leaves the cloud as it was.
  if (colour && (colorImage->channels() != 3 || colorImage->depth() != CV_8U)) return;
  const size_t cells = static_cast<size_t>(cols) * rows;

  // The points are numbered column by column, but the cells are stored row by row: walking
  // the columns would read every array with a stride of a whole row. So the points of each
  // column are counted first, which gives every column its first point id, and then the
  // cells are read row by row and each point is written at its column's next id.
  std::vector<int> columnNext(static_cast<size_t>(cols) + 1, 0);
  for (int r = 0; r < rows; ++r) {
    const float* d = depths + static_cast<size_t>(r) * cols;
    // columnNext[c + 1] first counts column c's points, meaning cells with depth above 0.01.
    for (int c = 0; c < cols; ++c) columnNext[c + 1] += d[c] > 0.01;
  }
  // A prefix sum turns the counts into first ids. For example, counts 2, 0, 3 give columnNext = 0,
  // 2, 2, 5, and 5 points in all.
  for (int c = 0; c < cols; ++c) columnNext[c + 1] += columnNext[c];
  const size_t count = static_cast<size_t>(columnNext[cols]);

  std::vector<int> grid2Point(cells, -1);
  std::vector<int> pointCells(count);
  std::vector<RIR::Vector3f> positions(count);
  std::vector<RIR::Vector3f> normalList(normals ? count : 0);
  std::vector<RIR::Color4> colors(colour ? count : 0);
  FrameVector<int> pixelList(colour && pixels ? 2 * count : 0);
  const int W = colour ? colorImage->cols : 0, H = colour ? colorImage->rows : 0;
  for (int r = 0; r < rows; ++r) {
    const size_t rowStart = static_cast<size_t>(r) * cols;
    for (int c = 0; c < cols; ++c) {
      const size_t i = rowStart + c;
      if (!(depths[i] > 0.01)) continue;
      // Post-increment hands out the column's next id. Because rows are walked in order, ids
      // within a column rise with the row.
      const int id = columnNext[c]++;
      grid2Point[i] = id;
      pointCells[id] = static_cast<int>(i);
      positions[id] = RIR::Vector3f(points[i].x, points[i].y, points[i].z);
      if (normals) normalList[id] = RIR::Vector3f(normals[i].x, normals[i].y, normals[i].z);
      if (!colour) continue;
      const st_texture& t = textures[i];
      // The coordinate is clamped into the image, for example u = 1 gives W, which is clamped to W
      // - 1.
      const int px = std::max(0, std::min(static_cast<int>(t.u * W), W - 1));
      const int py = std::max(0, std::min(static_cast<int>(t.v * H), H - 1));
      const uint8_t* b = colorImage->ptr<uint8_t>(py) + 3 * px;
      // With rgbOrder false, the first and third bytes swap places, so the colour is always built
      // as red, green, blue.
      colors[id] = rgbOrder ? RIR::Color4(b[0], b[1], b[2], 255) : RIR::Color4(b[2], b[1], b[0], 255);
      if (pixels) {
        pixelList[2 * id] = px;
        pixelList[2 * id + 1] = py;
      }
    }
  }
  if (colour) {
    cloud->SetHasColor(true);
    // Pixel pairs (px, py) in point-id order are appended to whatever pixels already holds.
    if (pixels) pixels->insert(pixels->end(), pixelList.begin(), pixelList.end());
    if (image) ImageUtils::CVImage2RIRImage(*colorImage, *image, rgbOrder, false);
  }
  // grid2Point maps each cell to its point id or -1, and pointCells maps each id back to its cell,
  // letting the cloud walk the grid.
  cloud->Init(positions, normalList.empty() ? nullptr : &normalList, colors.empty() ? nullptr : &colors,
              &grid2Point, &pointCells, cols, rows);
}

// A negative column or row count becomes 0, so no product goes negative.
size_t CellCount(int cols, int rows) { return static_cast<size_t>(std::max(cols, 0)) * std::max(rows, 0); }

}  // namespace

// Counts sampled pixels on the same grid as the conversion whose scaled depth lies beyond the clip
// distance. An invalid frame gives 0.
int QuenbyUtils::CountBeyondClip(const uint16_t* depth, const st_pl_matrix* pl, unsigned step) {
  if (IsInvalidFrame(depth, pl)) return 0;
  const int w = pl->width, h = pl->height;
  const unsigned s = EffectiveStep(step, h);
  const int cols = w / static_cast<int>(s), rows = h / static_cast<int>(s);
  const float zScale = sPointZScale.load(kRelaxed), clip = sClipDistance.load(kRelaxed);
  int count = 0;
  for (int r = 0; r < rows; ++r) {
    // The sampled pixel row is r * s, so the row starts r * s * w values into the frame.
    const uint16_t* row = depth + static_cast<size_t>(r) * s * w;
    for (int c = 0; c < cols; ++c) {
      if (static_cast<float>(row[static_cast<size_t>(c) * s]) * zScale > clip) ++count;
    }
  }
  return count;
}

int QuenbyUtils::Depth2Points(const uint16_t* depth, int w, int h, float fx, float fy, float cx,
                              float cy, std::vector<float>& depths,
                              std::vector<st_vector3f>& points, unsigned step, bool planeRemoval,
                              int blockSize, float planeDistance, float planeAngleCos) {
  const unsigned s = EffectiveStep(step, h);
  const int cols = std::max(w, 0) / static_cast<int>(s);
  const int rows = std::max(h, 0) / static_cast<int>(s);
  const size_t cells = CellCount(cols, rows);
  // Both outputs are sized and zeroed before the null check, which meets BackProject's zero
  // precondition. Callers therefore always get cols * rows entries.
  depths.assign(cells, 0.0f);
  points.assign(cells, st_vector3f{0, 0, 0});
  if (!depth || cells == 0) return 0;
  int count = BackProject(depth, w, s, cols, rows, fx, fy, cx, cy, sPointZScale.load(kRelaxed),
                          sClipDistance.load(kRelaxed), depths.data(), points.data());
  if (planeRemoval) {
    // The count becomes the remover's return value rather than BackProject's.
    count = detail::RemoveBackgroundPlane(cols, rows, s, depths.data(), points.data(), count,
                                                blockSize, planeDistance, planeAngleCos);
  }
  return count;
}

void QuenbyUtils::CalcNormals(int cols, int rows, const std::vector<st_vector3f>& points,
                              std::vector<st_vector3f>& normals) {
  const size_t cells = CellCount(cols, rows);
  normals.assign(cells, st_vector3f{0, 0, 0});
  // With too few points, the normals stay all zero at full size.
  if (points.size() < cells || cells == 0) return;
  GridNormals(cols, rows, points.data(), normals.data());
}

void QuenbyUtils::CalcTextures(int cols, int rows, const st_rt_matrix& rt,
                               const st_prgb_matrix& prgb, const st_vector3f* points,
                               const float* depths, std::vector<st_texture>& textures,
                               std::vector<int>& invalid) {
  invalid.clear();
  const size_t cells = CellCount(cols, rows);
  // resize keeps any existing entries and zeroes only the added ones. TextureCoords does not
  // overwrite cells that are not valid, so those cells keep whatever the vector held before.
  textures.resize(cells, st_texture{0, 0});
  if (!points || !depths || cells == 0) return;
  TextureCoords(cols, rows, rt, prgb, points, depths, textures.data(), invalid);
}

void QuenbyUtils::CalcTextures(int cols, int rows, const st_rt_matrix& rt,
                               const st_prgb_matrix& prgb, const std::vector<st_vector3f>& points,
                               const std::vector<float>& depths, std::vector<st_texture>& textures,
                               std::vector<int>& invalid) {
  const size_t cells = CellCount(cols, rows);
  const bool whole = points.size() >= cells && depths.size() >= cells;
  // A vector shorter than the grid is passed as null, so the pointer form only sizes textures and
  // returns.
  CalcTextures(cols, rows, rt, prgb, whole ? points.data() : nullptr, whole ? depths.data() : nullptr,
               textures, invalid);
}

void QuenbyUtils::CreateGridPointCloud2(RIR::PointCloud* cloud, int cols, int rows,
                                        const std::vector<float>& depths,
                                        const std::vector<st_vector3f>& points,
                                        const std::vector<st_vector3f>* normals,
                                        const cv::Mat* colorImage, bool rgbOrder,
                                        const std::vector<st_texture>* textures,
                                        RIR::ImageInfo* image, std::vector<int>* pixels) {
  const size_t cells = CellCount(cols, rows);
  // Input shorter than the grid leaves the cloud untouched, not even initialised.
  if (!cloud || depths.size() < cells || points.size() < cells) return;
  const bool withNormals = normals && normals->size() >= cells;
  const bool withColour = colorImage && textures && textures->size() >= cells;
  BuildGridCloud(cloud, std::max(cols, 0), std::max(rows, 0), depths.data(), points.data(),
                 withNormals ? normals->data() : nullptr, withColour ? colorImage : nullptr, rgbOrder,
                 withColour ? textures->data() : nullptr, image, pixels);
}

RIR::PointCloud* QuenbyUtils::Depth2PointCloud(const uint16_t* depth, const st_pl_matrix* pl,
                                               bool normals, bool planeRemoval, int erodeRadius,
                                               int closeRadius, uint16_t* depthOut, unsigned step,
                                               const cv::Mat* colorImage, bool rgbOrder,
                                               const st_rt_matrix* rt, const st_prgb_matrix* prgb,
                                               RIR::ImageInfo* image, std::vector<int>* pixels) {
  // Index w * h - 1 does not exist for an empty frame.
  if (IsInvalidFrame(depth, pl)) return nullptr;
  const int w = pl->width, h = pl->height;
  const size_t n = static_cast<size_t>(w) * h;
  // The intrinsics are truncated toward zero, for example 575.8 becomes 575. Every point is
  // back-projected with the truncated values.
  const float fx = std::trunc(pl->K[0]), fy = std::trunc(pl->K[4]);
  const float cx = std::trunc(pl->K[2]), cy = std::trunc(pl->K[5]);

  FrameVector<uint16_t> masked;
  const uint16_t* work = depth;
  // Erosion shrinks the depth mask to drop border pixels. With a close radius, the mask is dilated
  // by closeRadius and then eroded once by closeRadius + erodeRadius. For rectangles this equals
  // closing the mask and then eroding it by erodeRadius; for example, radii 2 and 1 give a 5 x 5
  // dilation and then a 7 x 7 erosion.
  if (erodeRadius >= 1) {
    cv::Mat mask;
    ImageUtils::Depth2CVMatMask(depth, w, h, mask);
    int k = erodeRadius;
    if (closeRadius >= 1) {
      const int side = 2 * closeRadius + 1;
      cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
      k = closeRadius + erodeRadius;
    }
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * k + 1, 2 * k + 1)));
    masked.resize(n);
    const uint8_t* m = mask.ptr<uint8_t>(0);
    // Pixels outside the mask become 0, which BackProject then rejects, while the caller's depth
    // stays unchanged.
    for (size_t i = 0; i < n; ++i) masked[i] = m[i] ? depth[i] : 0;
    work = masked.data();
  }

  // Each setting is read once: a frame uses one consistent set while others change them.
  const float zScale = sPointZScale.load(kRelaxed), clip = sClipDistance.load(kRelaxed);
  const float planeDistance = sClipPlaneDistance.load(kRelaxed);
  const float planeAngle = sClipPlaneAngle.load(kRelaxed);

  const unsigned s = EffectiveStep(step, h);
  const int cols = w / static_cast<int>(s), rows = h / static_cast<int>(s);
  const size_t cells = CellCount(cols, rows);
  FrameVector<float> depths(cells, 0.0f);
  FrameVector<st_vector3f> points(cells, st_vector3f{0, 0, 0});
  int count = BackProject(work, w, s, cols, rows, fx, fy, cx, cy, zScale, clip, depths.data(), points.data());
  if (planeRemoval) {
    // The block size scales with frame height, for example 480 rows gives 24.
    detail::RemoveBackgroundPlane(cols, rows, s, depths.data(), points.data(), count, h / 20,
                                        planeDistance, planeAngle);
  }

  FrameVector<st_vector3f> normalList;
  if (normals) {
    normalList.assign(cells, st_vector3f{0, 0, 0});
    GridNormals(cols, rows, points.data(), normalList.data());
  }

  FrameVector<st_texture> textures;
  const bool withColor = colorImage && rt && prgb;
  if (withColor) {
    textures.assign(cells, st_texture{0, 0});
    std::vector<int> invalid;
    TextureCoords(cols, rows, *rt, *prgb, points.data(), depths.data(), textures.data(), invalid);
    // Cells projecting outside the colour image lose their depth, so BuildGridCloud and depthOut
    // skip them. Their points and already computed normals stay in the arrays.
    for (int i : invalid) depths[static_cast<size_t>(i)] = 0;
  }

  if (depthOut) {
    if (s == 1) {
      // With s == 1, each cell is one pixel, so the same index serves both.
      for (size_t i = 0; i < n; ++i) depthOut[i] = depths[i] > 0 ? work[i] : 0;
    } else {
      // Pixel by pixel, so depthOut may be the input itself (the engine converts in place);
      // pixels outside the full blocks belong to no cell.
      for (int y = 0; y < h; ++y) {
        const int r = y / static_cast<int>(s);
        for (int x = 0; x < w; ++x) {
          const int c = x / static_cast<int>(s);
          // For example, with s = 2 and w = 5, pixel x = 4 gives c = 2, which is not below cols =
          // 2, so that pixel is cleared.
          const bool kept = r < rows && c < cols && depths[static_cast<size_t>(r) * cols + c] > 0;
          const size_t at = static_cast<size_t>(y) * w + x;
          depthOut[at] = kept ? work[at] : 0;
        }
      }
    }
  }

  // The cloud is allocated with new and handed to the caller.
  RIR::PointCloud* cloud = new RIR::PointCloud();
  BuildGridCloud(cloud, cols, rows, depths.data(), points.data(), normals ? normalList.data() : nullptr,
                 withColor ? colorImage : nullptr, rgbOrder, withColor ? textures.data() : nullptr, image, pixels);
  return cloud;
}

RIR::PointCloud* QuenbyUtils::ParsePointCloud(const uint16_t* depth, const st_pl_matrix* pl,
                                              bool normals, bool planeRemoval, int erodeRadius,
                                              int closeRadius, uint16_t* depthOut, unsigned step,
                                              const uint8_t* color, int colorBytes, int colorWidth,
                                              int colorHeight, int /*colorChannels*/,
                                              int maxColorWidth, const st_rt_matrix* rt,
                                              const st_prgb_matrix* prgb,
                                              const st_distort_matrix* distort,
                                              RIR::ImageInfo* image, std::vector<int>* pixels) {
  if (IsInvalidFrame(depth, pl)) return nullptr;
  if (color) {
    // The product is computed in long long, so a large width times height cannot overflow int.
    // Three bytes per pixel are assumed, whatever colorChannels says.
    const long long needed = 3LL * colorWidth * colorHeight;
    if (colorWidth < 1 || colorHeight < 1 || colorBytes < needed) {
      // Reading on would run past the caller's buffer: convert without colour.
      QN_LOG_ERROR("ParsePointCloud: colour buffer of %d bytes does not hold %d x %d x 3", colorBytes,
                   colorWidth, colorHeight);
      color = nullptr;
    }
  }
  if (!color) {
    return Depth2PointCloud(depth, pl, normals, planeRemoval, erodeRadius, closeRadius, depthOut, step,
                            nullptr, true, rt, prgb, image, pixels);
  }
  // The cv::Mat wraps the caller's buffer without copying it.
  cv::Mat working(colorHeight, colorWidth, CV_8UC3, const_cast<uint8_t*>(color));
  // The undistorted and shrunk images live in recycled frame arrays (OpenCV writes into a
  // matching image instead of allocating one).
  FrameVector<uint8_t> undistortedBytes, shrunkBytes;
  if (distort && prgb) {
    undistortedBytes.resize(static_cast<size_t>(colorWidth) * colorHeight * 3);
    cv::Mat undistorted(colorHeight, colorWidth, CV_8UC3, undistortedBytes.data());
    // Only the calibration matrix and the k1 and k2 terms reach the undistortion.
    detail::UndistortColor(working, undistorted, prgb->K, distort->k1, distort->k2);
    // working now refers to undistortedBytes. That array lives until the final Depth2PointCloud
    // returns, because it is declared at function scope.
    working = undistorted;
  }
  if (maxColorWidth >= 1 && working.cols > maxColorWidth) {
    // The height keeps the aspect ratio in integer arithmetic, for example 1920 x 1080 with a
    // maximum of 640 gives 360.
    const int height = static_cast<int>(static_cast<long long>(working.rows) * maxColorWidth / working.cols);
    if (height >= 1) {
      shrunkBytes.resize(static_cast<size_t>(maxColorWidth) * height * 3);
      cv::Mat shrunk(height, maxColorWidth, CV_8UC3, shrunkBytes.data());
      cv::resize(working, shrunk, cv::Size(maxColorWidth, height), 0, 0, cv::INTER_LINEAR);
      working = shrunk;
    }
  }
  // The raw buffer is passed with rgbOrder true, so its bytes are read as red, green, blue in that
  // order.
  return Depth2PointCloud(depth, pl, normals, planeRemoval, erodeRadius, closeRadius, depthOut, step,
                          &working, true, rt, prgb, image, pixels);
}

int QuenbyUtils::ImageUndistortion(const cv::Mat& src, cv::Mat& dst, const st_prgb_matrix& prgb,
                                   const st_distort_matrix& distort) {
  // Returns 0 whether or not anything was written. dst must already have src's size and 8-bit
  // three-channel type.
  if (src.rows == 0) return 0;
  if (src.type() != CV_8UC3 || dst.size() != src.size() || dst.type() != src.type()) return 0;
  const int W = src.cols, H = src.rows;
  // The calibration intrinsics are rescaled to this image's size. For example, a 1280-wide
  // calibration and a 640-wide image give sx = 0.5.
  const float sx = static_cast<float>(W) / static_cast<float>(prgb.width);
  const float sy = static_cast<float>(H) / static_cast<float>(prgb.height);
  const float fx = prgb.K[0] * sx, cx = prgb.K[2] * sx;
  const float fy = prgb.K[4] * sy, cy = prgb.K[5] * sy;
  for (int i = 0; i < H; ++i) {
    uint8_t* out = dst.ptr<uint8_t>(i);
    for (int j = 0; j < W; ++j, out += 3) {
      // Inverse mapping: each output pixel's normalised ray is scaled by 1 + k1 r^2 + k2 r^4 and
      // reprojected to find the nearest source pixel. The p1, p2 and k3 terms are not used.
      const float x = (j - cx) / fx, y = (i - cy) / fy;
      const float r2 = x * x + y * y;
      const float f = distort.k2 * r2 * r2 + distort.k1 * r2 + 1;
      const long sc = std::lround(x * f * fx + cx);
      const long sr = std::lround(y * f * fy + cy);
      // Output pixels whose source falls outside the image are set to black.
      if (sc < 0 || sr < 0 || sc >= W || sr >= H) {
        out[0] = out[1] = out[2] = 0;
      } else {
        const uint8_t* in = src.ptr<uint8_t>(static_cast<int>(sr)) + 3 * sc;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    }
  }
  return 0;
}

}  // namespace QN
