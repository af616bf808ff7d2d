/*
 * Mesh and image helpers for the facade. The region queries (connected from seeds, closed by
 * colour, one ring around seeds) read vertex-vertex neighbour lists cached in a TriMeshInfo,
 * either the caller's or a temporary one held by InfoFor, and check their seeds against the vertex
 * count first. The quality estimators turn a cloud's density and bounding-box extent into a
 * reconstruction level. The remaining methods are geometric tests and texture helpers. Face
 * texture coordinates are copied to vertices, vertex colours are then sampled from an OpenCV image
 * at those coordinates, and an edge mask is built with Canny and dilation.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

using detail::TimingLine;

// The caller's mesh info, or one that lives for the call.
class InfoFor {
 public:
  // The owned info is freed when the wrapper leaves scope, so a cache built for one call does not
  // outlive it.
  explicit InfoFor(RIR::TriMeshInfo* given) : mInfo(given) {
    if (mInfo == nullptr) {
      mOwn = std::make_unique<RIR::TriMeshInfo>();
      mInfo = mOwn.get();
    }
  }
  RIR::TriMeshInfo* operator->() { return mInfo; }

 private:
  std::unique_ptr<RIR::TriMeshInfo> mOwn;
  RIR::TriMeshInfo* mInfo;
};

// A seed outside the mesh would index past the visited flags on whatever thread runs the
// region growing; refuse it up front instead.
bool SeedsInside(const char* operation, const RIR::TriMesh* mesh, const std::vector<int>& seeds) {
  const int n = mesh->GetVertexCount();
  for (int s : seeds) {
    if (s < 0 || s >= n) {
      QN_LOG_ERROR("%s: seed %d outside the mesh of %d vertices", operation, s, n);
      return false;
    }
  }
  return true;
}

// Largest bounding-box extent components of the cloud; false when the box fails.
bool BoxExtent(RIR::PointCloud* cloud, RIR::Vector3& extent) {
  RIR::PointCloudPointList list(cloud);
  RIR::Vector3 lo, hi;
  if (RIR::CalculatePointListBoundingBox(&list, nullptr, lo, hi) != 0) return false;
  extent = hi - lo;
  return true;
}

// Texture coordinate to pixel index: truncation, kept inside [0, size - 1].
int PixelIndex(double coord, int size) {
  // Example with size 512: 0.5 gives 256, 1.0 gives 512 clamped to 511, and -0.1 gives -51 clamped
  // to 0.
  int i = static_cast<int>(coord * size);
  if (i >= size) i = size - 1;
  if (i < 0) i = 0;
  return i;
}

}  // namespace

// Deletes every vertex whose isolation value is below threshold. If the isolation computation
// fails, false is returned and nothing is deleted.
bool RIRWrapper::RemoveIsolation(RIR::ITriMesh* mesh, float threshold, RIR::TriMeshInfo* info) {
  std::vector<double> isolation;
  if (RIR::ComputeMeshTopology::CalculateIsolation(mesh, info, &isolation, nullptr) != 0)
    return false;
  std::vector<int> doomed;
  const double limit = threshold;
  for (int v = 0; v < static_cast<int>(isolation.size()); ++v)
    if (isolation[v] < limit) doomed.push_back(v);
  return RIR::DeleteTriMeshVertices(mesh, doomed) == 0;
}

// Sets the level from extent over density, with density floored at 0.5. A factor up to 120 gives
// 3, up to 300 gives 4, up to 1000 gives 5, and above that gives 6. Example: extent 200 with
// density 0.1 uses 0.5, so the factor is 400 and the level is 5.
int RIRWrapper::CalcMeshReconstructQuality(double extent, double density) {
  const double d = std::max(0.5, density);
  const double factor = extent / d;
  int level = 6;
  if (factor <= 120)
    level = 3;
  else if (factor <= 300)
    level = 4;
  else if (factor <= 1000)
    level = 5;
  QN_LOG_INFO("factor: %f, box max size: %f, cals density: %f, origin density: %f, quality %d",
              factor, extent, density, d, level);
  RIR_LOG(1) << "factor: " << factor << ", box max size: " << extent
             << ", cals density: " << density << ", origin density: " << d << ", quality "
             << level;
  return level;
}

// A failed density returns defaultLevel and a failed box returns 0. Otherwise the largest extent
// component sets the level, which is at least 1.
int RIRWrapper::CalcMeshReconstructQuality(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                           int defaultLevel) {
  double clock = RIR::Profiler::GetTime();
  double density = 0;
  if (!CalcPointCloudDensity(cloud, info, density, 5)) return defaultLevel;
  TimingLine("|--CalcPointCloudDensity", clock);
  RIR::Vector3 extent;
  const bool boxed = BoxExtent(cloud, extent);
  TimingLine("|--CalculatePointListBoundingBox", clock);
  if (!boxed) return 0;
  QN_LOG_INFO("Box size: %f, %f, %f", extent[0], extent[1], extent[2]);
  const double largest = std::max(extent[0], std::max(extent[1], extent[2]));
  return std::max(1, CalcMeshReconstructQuality(largest, density));
}

double RIRWrapper::CalcMeshReconstructQuality2(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                               double density, double defaultLevel, double,
                                               double) {
  double clock = RIR::Profiler::GetTime();
  // A density below 0.001 counts as not given and is computed, and a failure there returns
  // defaultLevel. The two trailing arguments are not read.
  if (density < 0.001 && !CalcPointCloudDensity(cloud, info, density, 5)) return defaultLevel;
  TimingLine("|--CalcPointCloudDensity", clock);
  RIR::Vector3 extent;
  const bool boxed = BoxExtent(cloud, extent);
  TimingLine("|--CalculatePointListBoundingBox", clock);
  if (!boxed) return 0.0;
  double s[3] = {extent[0], extent[1], extent[2]};
  std::sort(s, s + 3, [](double a, double b) { return a > b; });
  // With the extents sorted from largest down, the largest is capped at three times the second, so
  // extents 10, 1, 1 use 3.
  const double dimension = std::min(s[0], 3 * s[1]) / density;
  // Takes log2 of the dimension less 4, truncated to two decimals. Example: extents 2, 1, 0.5 with
  // density 0.01 give dimension 200, log2 7.64 and level 3.64. Results below 1 become 1.
  const double level = std::floor((std::log2(dimension) - 4) * 100) / 100;
  QN_LOG_INFO("mesh quality:%f, box size: (%f, %f, %f), density:%f, dimension:%f", level,
              extent[0], extent[1], extent[2], density, dimension);
  return std::max(level, 1.0);
}

// Returns false when the mesh is null or targetVertexCount is not below its vertex count, as when
// 1000 is asked of 800 vertices.
bool RIRWrapper::SampleTriMesh(RIR::TriMesh* mesh, unsigned targetVertexCount) {
  if (mesh == nullptr || targetVertexCount >= static_cast<unsigned>(mesh->GetVertexCount()))
    return false;
  const int vertices = mesh->GetVertexCount();
  const int triangles = mesh->GetTriangleCount();
  const bool colours = mesh->HasVertexColor();
  std::vector<RIR::Vector3> colourCopy;
  if (colours) {
    colourCopy.reserve(vertices);
    for (int v = 0; v < vertices; ++v) colourCopy.push_back(mesh->GetVertexColor(v));
  }
  // Triangle corner coordinates are read into a side list before the flag call and written back
  // after it.
  if (mesh->HasTriangleTexCoord() && !mesh->HasVertexTexCoord()) {
    std::vector<RIR::Vector3> corners;
    corners.reserve(static_cast<size_t>(triangles) * 3);
    for (int t = 0; t < triangles; ++t)
      for (int k = 0; k < 3; ++k) corners.push_back(mesh->GetTriangleTexcoord(t, k));
    mesh->SetHasTriangleTexCoord(true);
    for (int t = 0; t < triangles; ++t)
      for (int k = 0; k < 3; ++k) mesh->SetTriangleTexcoord(t, k, corners[t * 3 + k]);
  }
  if (colours) {
    mesh->SetHasVertexColor(true);
    for (int v = 0; v < vertices; ++v) mesh->SetVertexColor(v, colourCopy[v]);
  }
  return true;
}

// Applies the Möller–Trumbore test, with e1 and e2 as edges from c0. The sign of det is folded
// into tv, so the same range checks hold for both windings and either face can be hit. A det below
// 0.0001, meaning a ray nearly parallel to the plane, is a miss. u and v are the barycentric
// weights of c1 and c2, kept scaled by det until the end. t is measured in units of direction's
// length, and its sign is not checked, so a hit behind origin also returns true.
bool RIRWrapper::IntersectRayTriangle(const RIR::Vector3& origin, const RIR::Vector3& direction,
                                      const RIR::Vector3& c0, const RIR::Vector3& c1,
                                      const RIR::Vector3& c2, double* t, double* u, double* v) {
  const RIR::Vector3 e1 = c1 - c0, e2 = c2 - c0;
  const RIR::Vector3 p = direction.CrossProduct(e2);
  double det = e1 * p;
  RIR::Vector3 tv;
  if (det > 0) {
    tv = origin - c0;
  } else {
    tv = c0 - origin;
    det = -det;
  }
  if (det < static_cast<double>(0.0001f)) return false;
  *u = tv * p;
  if (*u < 0 || *u > det) return false;
  const RIR::Vector3 q = tv.CrossProduct(e1);
  *v = direction * q;
  if (*v < 0 || *u + *v > det) return false;
  const double inv = static_cast<float>(1.0 / det);
  *t = (e2 * q) * inv;
  *u *= inv;
  *v *= inv;
  return true;
}

// Tests with barycentric weights found through dot products, where s weights c and r weights b.
// Each must lie in [0, 1] with s + r ≤ 1, so edges count as inside. A p off the plane is judged by
// its projection onto that plane.
bool RIRWrapper::PointInTriangle(RIR::Vector3& a, RIR::Vector3& b, RIR::Vector3& c,
                                 RIR::Vector3& p) {
  const RIR::Vector3 e0 = c - a, e1 = b - a, e2 = p - a;
  const double d00 = e0 * e0, d01 = e0 * e1, d02 = e0 * e2, d11 = e1 * e1, d12 = e1 * e2;
  const double inv = 1.0 / (d00 * d11 - d01 * d01);
  const double s = (d11 * d02 - d01 * d12) * inv;
  if (s < 0 || s > 1) return false;
  const double r = (d00 * d12 - d01 * d02) * inv;
  return r >= 0 && r <= 1 && s + r <= 1;
}

// Grows breadth-first from each seed over the cached neighbour lists. region gets every vertex
// reachable from any seed, each exactly once, with the seed first and then layer by layer. A seed
// already reached from an earlier seed adds nothing. Null arguments return false, and an empty
// seed list returns true with an empty region.
bool RIRWrapper::CalcConnectedRegionBySeeds(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                                            const std::vector<int>* seeds,
                                            std::vector<int>* region) {
  if (mesh == nullptr || seeds == nullptr || region == nullptr) {
    RIR_LOG(1) << "ComputeConnectedRegionBySeeds: triMesh == NULL || vertexSeeds == NULL || "
                  "connectedRegions == NULL ";
    return false;
  }
  region->clear();
  if (seeds->empty()) return true;
  if (!SeedsInside("CalcConnectedRegionBySeeds", mesh, *seeds)) return false;
  InfoFor cache(info);
  const int code = cache->CacheVertexVertexNeighbors(mesh);
  if (code != 0) {
    RIR_LOG(1) << "ComputeConnectedRegionBySeeds failed " << code;
    return true;
  }
  const auto& neighbours = cache->GetVertexVertexNeighbors();
  std::vector<char> visited(mesh->GetVertexCount(), 0);
  std::vector<int> layer, next;
  for (int seed : *seeds) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    region->push_back(seed);
    layer.assign(1, seed);
    while (!layer.empty()) {
      next.clear();
      for (int v : layer)
        for (int n : neighbours[v])
          if (!visited[n]) {
            visited[n] = 1;
            region->push_back(n);
            next.push_back(n);
          }
      layer.swap(next);
    }
  }
  return true;
}

// Grows breadth-first from seed through vertices whose colour is zero in every channel. A coloured
// vertex joins both region and boundary but is not grown past, so the coloured vertices close the
// region. The seed is grown from whatever its own colour. Through the set, boundary comes out
// sorted and without repeats.
bool RIRWrapper::CalcClosedRegionByColor(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                                         int seed, std::vector<int>* region,
                                         std::vector<int>* boundary) {
  if (mesh == nullptr || region == nullptr || boundary == nullptr) {
    RIR_LOG(1) << "ComputeClosedRegionByColor: triMesh == NULL || outRegions == NULL ";
    return false;
  }
  if (!mesh->HasVertexColor()) {
    RIR_LOG(1) << "ComputeClosedRegionByColor: triMesh should has vertex color ";
    return false;
  }
  if (!SeedsInside("CalcClosedRegionByColor", mesh, {seed})) return false;
  region->assign(1, seed);
  boundary->clear();
  InfoFor cache(info);
  if (cache->CacheVertexVertexNeighbors(mesh) != 0) return true;
  const auto& neighbours = cache->GetVertexVertexNeighbors();
  std::vector<char> visited(mesh->GetVertexCount(), 0);
  std::set<int> rim;
  visited[seed] = 1;
  std::vector<int> layer(1, seed), next;
  while (!layer.empty()) {
    next.clear();
    for (int v : layer)
      for (int n : neighbours[v]) {
        if (visited[n]) continue;
        visited[n] = 1;
        region->push_back(n);
        const RIR::Vector3 c = mesh->GetVertexColor(n);
        if (c[0] > 0 || c[1] > 0 || c[2] > 0)
          rim.insert(n);
        else
          next.push_back(n);
      }
    layer.swap(next);
  }
  boundary->assign(rim.begin(), rim.end());
  return true;
}

// Collects each seed and its direct neighbours, each vertex once, in seed order, with no growth
// past that one ring.
bool RIRWrapper::GetAllFaceVertex(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                                  const std::vector<int>* seeds, std::vector<int>* vertices) {
  if (mesh == nullptr || seeds == nullptr || vertices == nullptr) {
    RIR_LOG(1) << "GetAllFaceVertex: triMesh == NULL || seeds == NULL || outVertexs == NULL ";
    return false;
  }
  if (!SeedsInside("GetAllFaceVertex", mesh, *seeds)) return false;
  vertices->clear();
  InfoFor cache(info);
  const int code = cache->CacheVertexVertexNeighbors(mesh);
  if (code != 0) {
    RIR_LOG(1) << "GetAllFaceVertex failed " << code;
    return true;
  }
  const auto& neighbours = cache->GetVertexVertexNeighbors();
  std::vector<char> visited(mesh->GetVertexCount(), 0);
  for (int seed : *seeds) {
    if (!visited[seed]) {
      visited[seed] = 1;
      vertices->push_back(seed);
    }
    for (int n : neighbours[seed])
      if (!visited[n]) {
        visited[n] = 1;
        vertices->push_back(n);
      }
  }
  return true;
}

// Makes mask Canny's 0/255 edge map of image, with aperture 3, dilated once by a 7×7 square. With
// colourRange set, pixels whose three channels all lie strictly between low and high are also set
// to 255, and image is read as 3-channel 8-bit. Example: low 10 and high 200 accept channel values
// 11 to 199 only.
bool RIRWrapper::ProcessTextrueForClosedRegion(cv::Mat& image, cv::Mat& mask, bool colourRange,
                                               const cv::Vec3b& low, const cv::Vec3b& high,
                                               int lowThreshold, int highThreshold) {
  cv::Canny(image, mask, static_cast<double>(lowThreshold), static_cast<double>(highThreshold), 3,
            false);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
  cv::dilate(mask, mask, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  if (colourRange) {
    for (int y = 0; y < image.rows; ++y) {
      const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
      uint8_t* out = mask.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x) {
        const cv::Vec3b& px = row[x];
        if (low[0] < px[0] && px[0] < high[0] && low[1] < px[1] && px[1] < high[1] &&
            low[2] < px[2] && px[2] < high[2])
          out[x] = 255;
      }
    }
  }
  return true;
}

// Copies each triangle's corner coordinates onto its vertices. A vertex shared by several
// triangles keeps the corner from the last one visited, the highest index. Vertex coordinates
// already present are left as they are.
bool RIRWrapper::SetMeshVertexTexCoordByFaceTexCoord(RIR::TriMesh* mesh) {
  if (!mesh->HasTriangleTexCoord()) {
    QN_LOG_ERROR("SetMeshVertexTexCoordByFaceTexCoord HasTriangleTexCoord error");
    return false;
  }
  if (mesh->HasVertexTexCoord()) return true;
  mesh->SetHasVertexTexCoord(true);
  int ids[3];
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) mesh->SetVertexTexcoord(ids[k], mesh->GetTriangleTexcoord(t, k));
  }
  return true;
}

// Samples image at each vertex's texture coordinate through PixelIndex, with u mapped to column
// and v to row, without flipping. One channel gives grey (g, g, g) in the range 0 to 1. Three
// channels are read in OpenCV's BGR order and stored as RGB, so pixel (255, 0, 0) becomes (0, 0,
// 1).
bool RIRWrapper::SetMeshVertexColor(RIR::TriMesh* mesh, const cv::Mat& image) {
  if (!mesh->HasVertexTexCoord() && !SetMeshVertexTexCoordByFaceTexCoord(mesh)) return false;
  mesh->SetHasVertexColor(true);
  const int n = mesh->GetVertexCount();
  if (n == 0) return true;
  const int channels = image.channels();
  if (channels != 1 && channels != 3) return true;
  for (int v = 0; v < n; ++v) {
    const RIR::Vector3 uv = mesh->GetVertexTexcoord(v);
    const int col = PixelIndex(uv[0], image.cols);
    const int row = PixelIndex(uv[1], image.rows);
    if (channels == 1) {
      const double g = image.at<uint8_t>(row, col) / 255.0;
      mesh->SetVertexColor(v, RIR::Vector3(g, g, g));
    } else {
      const cv::Vec3b px = image.at<cv::Vec3b>(row, col);
      mesh->SetVertexColor(v, RIR::Vector3(px[2] / 255.0, px[1] / 255.0, px[0] / 255.0));
    }
  }
  return true;
}

}  // namespace QN
