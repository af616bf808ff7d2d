// The atlas of the fast texture path: charts are copies of the source-image regions that the
// face corners already point at, so no geometric unfolding is needed.

#include "geometry/unfold/detail/ColorIdAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/foundation/Vector.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace RIR {

namespace {

// The final layout's longer side inside the unit square.
constexpr double kAtlasScale = 0.95;

// A bad face, corner or colour-id index makes at() throw std::out_of_range.
// GenerateUVAtlasByImageColorId catches it and returns -3.
const ImageColorId& CornerColorId(const std::vector<ImageColorId>& imageColorIds,
                                  const std::vector<int>& faceImageColorIds, int f, int c) {
  // A negative index wraps to a huge one, so at() rejects it as well.
  return imageColorIds.at(
      static_cast<size_t>(faceImageColorIds.at(3 * static_cast<size_t>(f) + c)));
}

}  // namespace

namespace detail {

// A face whose three corners share one non-negative image joins an edge-connected chart of such
// faces on that image. The chart's vertices are the corners' pixel positions, so its uv copies the
// image region. Every other face gets its own right-triangle chart. faceChart and chartFace
// record, per mesh face, the chart index and the triangle index within it.
int BuildImageColorIdCharts(const ITriMesh* triMesh, const std::vector<ImageColorId>& imageColorIds,
                            const std::vector<int>& faceImageColorIds, ColorIdCharts* out) {
  ApiProgress* progress = ApiProgress::Get();
  const int faceCount = triMesh->GetTriangleCount();
  TriMeshInfo info;
  int res = info.CacheFaceFaceNeighbors(triMesh);
  if (res != 0) {
    RIR_LOG(1) << "GenerateUVAtlasByImageColorId: CacheFaceFaceNeighbors failed " << res;
    return res;
  }
  const std::vector<std::vector<int>>& faceNeighbours = info.GetFaceFaceNeighbors();
  progress->SetLocalProgress(0.1);

  // The image shared by all three corners of a face, and the mean doubled pixel area of such
  // faces, which sizes the charts of the other faces.
  std::vector<int> faceImage(faceCount, -1);
  double areaSum = 0.0;
  int areaCount = 0;
  for (int f = 0; f < faceCount; ++f) {
    const ImageColorId& c0 = CornerColorId(imageColorIds, faceImageColorIds, f, 0);
    const ImageColorId& c1 = CornerColorId(imageColorIds, faceImageColorIds, f, 1);
    const ImageColorId& c2 = CornerColorId(imageColorIds, faceImageColorIds, f, 2);
    const int image = c0.GetImageIndex();
    if (image < 0 || c1.GetImageIndex() != image || c2.GetImageIndex() != image) continue;
    faceImage[f] = image;
    const Vector2 p0(c0.GetLocalX(), c0.GetLocalY());
    const Vector2 e1 = Vector2(c1.GetLocalX(), c1.GetLocalY()) - p0;
    const Vector2 e2 = Vector2(c2.GetLocalX(), c2.GetLocalY()) - p0;
    // The absolute cross product is twice the triangle's pixel area.
    areaSum += std::fabs(e1.CrossProduct(e2));
    ++areaCount;
  }
  // A chart for a lone face is a right triangle whose legs are the square root of the mean doubled
  // area. For example, a mean of 50 gives legs of about 7.07, whose doubled area is again 50. The
  // length is at least 1, which also covers the case where no face has a single image and the sum
  // is 0.
  const double triangleLen =
      std::max(1.0, std::sqrt(areaCount > 0 ? areaSum / areaCount : areaSum));
  RIR_LOG(0) << "triangleLen=" << triangleLen;

  std::vector<std::unique_ptr<TriMesh>>& charts = out->meshes;
  std::vector<std::vector<double>>& chartTexCoords = out->texCoords;
  charts.clear();
  chartTexCoords.clear();
  out->faceChart.assign(faceCount, -1);
  out->chartFace.assign(faceCount, -1);
  std::vector<char> visited(faceCount, 0);
  std::vector<int> faceList, frontier, nextFrontier, cornerGroup, groupVertex;
  std::vector<std::pair<uint64_t, int>> pixelKeys;
  for (int j = 0; j < faceCount; ++j) {
    if (visited[j]) continue;
    visited[j] = 1;
    auto chart = std::make_unique<TriMesh>();
    std::vector<double> uv;
    const int chartId = static_cast<int>(charts.size());
    const int image = faceImage[j];
    // A face without a shared image becomes a one-triangle chart, which is triangle 0 of that
    // chart.
    if (image < 0) {
      chart->InsertVertex(Vector3(0.0, 0.0, 0.0));
      chart->InsertVertex(Vector3(triangleLen, 0.0, 0.0));
      chart->InsertVertex(Vector3(0.0, triangleLen, 0.0));
      chart->InsertTriangle(0, 1, 2);
      uv = {0.0, 0.0, triangleLen, 0.0, 0.0, triangleLen};
      out->faceChart[j] = chartId;
      out->chartFace[j] = 0;
    } else {
      // Breadth-first over shared edges, staying inside the image.
      faceList.assign(1, j);
      frontier.assign(1, j);
      while (!frontier.empty()) {
        nextFrontier.clear();
        for (int f : frontier) {
          for (int g : faceNeighbours.at(f)) {
            // Neighbours already taken, or on another image or none, are skipped, so the chart
            // stays edge-connected within one image.
            if (visited.at(g) || faceImage[g] != image) continue;
            visited[g] = 1;
            nextFrontier.push_back(g);
            faceList.push_back(g);
          }
        }
        frontier.swap(nextFrontier);
      }
      // Corners at one pixel share a chart vertex (ids in order of first appearance); a seam
      // inside the image splits a mesh vertex into several. Pixels are integers, so sorting
      // their packed keys finds the equal ones without a tree of points.
      const int cornerCount = 3 * static_cast<int>(faceList.size());
      pixelKeys.clear();
      for (int k = 0; k < cornerCount; ++k) {
        const ImageColorId& id =
            CornerColorId(imageColorIds, faceImageColorIds, faceList[k / 3], k % 3);
        // x goes in the upper 32 bits and y in the lower, so equal keys mean equal pixel
        // coordinates.
        const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(id.GetLocalX())) << 32 |
                             static_cast<uint32_t>(id.GetLocalY());
        pixelKeys.emplace_back(key, k);
      }
      // Sorting the pairs orders corners by key, with ties broken by corner index.
      std::sort(pixelKeys.begin(), pixelKeys.end());
      cornerGroup.resize(cornerCount);
      int groupCount = 0;
      for (int k = 0; k < cornerCount; ++k) {
        // A new group starts at each key change, so group ids follow key order. Vertex ids instead
        // follow the order of first appearance below.
        if (k > 0 && pixelKeys[k].first != pixelKeys[k - 1].first) ++groupCount;
        cornerGroup[pixelKeys[k].second] = groupCount;
      }
      groupVertex.assign(groupCount + 1, -1);
      for (size_t l = 0; l < faceList.size(); ++l) {
        const int f = faceList[l];
        int ids[3];
        for (int c = 0; c < 3; ++c) {
          // 3 * l + c is the corner index k used when the keys were built, since k / 3 = l and k %
          // 3 = c.
          int& vertex = groupVertex[cornerGroup[3 * l + c]];
          if (vertex < 0) {
            const ImageColorId& id = CornerColorId(imageColorIds, faceImageColorIds, f, c);
            const double x = id.GetLocalX(), y = id.GetLocalY();
            vertex = chart->InsertVertex(Vector3(x, y, 0.0));
            uv.push_back(x);
            uv.push_back(y);
          }
          ids[c] = vertex;
        }
        chart->InsertTriangle(ids[0], ids[1], ids[2]);
        out->faceChart[f] = chartId;
        out->chartFace[f] = static_cast<int>(l);
      }
    }
    charts.push_back(std::move(chart));
    chartTexCoords.push_back(std::move(uv));
    // Maps the face loop onto local progress 0.1 to 0.8.
    progress->SetLocalProgress(0.1 + 0.7 * j / faceCount);
  }
  RIR_LOG(0) << "UnfoldMesh::GenerateUVAtlasByImageColorId: final chart count=" << charts.size();
  return 0;
}

}  // namespace detail

namespace {

int GenerateByImageColorId(const ITriMesh* triMesh, const std::vector<ImageColorId>& imageColorIds,
                           const std::vector<int>& faceImageColorIds,
                           std::vector<double>* texCoords, std::vector<int>* faceTextureIds) {
  ApiProgress* progress = ApiProgress::Get();
  const int faceCount = triMesh->GetTriangleCount();
  const double start = Profiler::GetTime();
  detail::ColorIdCharts built;
  int res = detail::BuildImageColorIdCharts(triMesh, imageColorIds, faceImageColorIds, &built);
  if (res != 0) return res;
  std::vector<std::unique_ptr<TriMesh>>& charts = built.meshes;
  std::vector<std::vector<double>>& chartTexCoords = built.texCoords;

  progress->SetLocalProgress(0.8);
  // Non-owning views for the packer, with the charts still owned by `built`.
  std::vector<ITriMesh*> chartList(charts.size());
  for (size_t k = 0; k < charts.size(); ++k) chartList[k] = charts[k].get();
  // Every chart is an image copy, often without a clean boundary fan: outline all vertices.
  res = UnfoldMesh::PackUVAtlas(chartList, false, chartTexCoords);
  progress->SetLocalProgress(0.95);
  if (res != 0) return res;

  // Concatenates the charts' uv. Each offset is the chart's first vertex index in the atlas. For
  // example, charts with 3 and 5 vertices get offsets 0 and 3.
  std::vector<int> offsets(charts.size(), 0);
  std::vector<double> atlas;
  for (size_t k = 0; k < charts.size(); ++k) {
    offsets[k] = static_cast<int>(atlas.size() / 2);
    atlas.insert(atlas.end(), chartTexCoords[k].begin(), chartTexCoords[k].end());
  }
  // Rescales the whole atlas so that its longer side is 0.95 of the unit square.
  UnifyTextureCoords(atlas, kAtlasScale);
  std::vector<int> ids(3 * static_cast<size_t>(faceCount));
  for (int f = 0; f < faceCount; ++f) {
    const int k = built.faceChart[f];
    // The face's triangle in its chart, shifted by the chart's offset into the concatenated
    // coordinates.
    charts.at(k)->GetTriangleVertexIds(built.chartFace[f], &ids[3 * static_cast<size_t>(f)]);
    for (int c = 0; c < 3; ++c) ids[3 * static_cast<size_t>(f) + c] += offsets[k];
  }
  // The outputs are written only here, after every step has succeeded.
  texCoords->swap(atlas);
  faceTextureIds->swap(ids);

  charts.clear();
  progress->SetLocalProgress(1.0);
  RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlasByImageColorId time: total "
             << Profiler::GetTime() - start;
  return 0;
}

}  // namespace

int UnfoldMesh::GenerateUVAtlasByImageColorId(const ITriMesh* triMesh,
                                              const std::vector<ImageColorId>& imageColorIds,
                                              const std::vector<int>& faceImageColorIds,
                                              std::vector<double>* texCoords,
                                              std::vector<int>* faceTextureIds) {
  ApiProgress::Get()->SetLocalProgress(0.0);
  // Null pointers, fewer than 3 vertices or no faces, and a corner-id list other than three per
  // face all return -2 before any work is done.
  if (triMesh == nullptr || texCoords == nullptr || faceTextureIds == nullptr) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlasByImageColorId invalid input parameters";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlasByImageColorId invalid vertexCount: " << vertexCount
               << " triangleCount: " << faceCount;
    return -2;
  }
  if (faceImageColorIds.size() != 3 * static_cast<size_t>(faceCount)) {
    RIR_LOG(1) << "GenerateUVAtlasByImageColorId: invalid faceImageColorIds.size "
               << faceImageColorIds.size() << ", triple face count=" << 3 * faceCount;
    return -2;
  }
  // The texture worker calls this directly, where an escaping exception ends the process;
  // the charts are owned locally and go with the unwinding, the outputs are not yet written.
  try {
    return GenerateByImageColorId(triMesh, imageColorIds, faceImageColorIds, texCoords,
                                  faceTextureIds);
  } catch (const std::exception& e) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlasByImageColorId: exception: " << e.what();
    return -3;
  }
}

}  // namespace RIR
