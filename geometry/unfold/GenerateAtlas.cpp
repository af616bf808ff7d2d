// The default texture atlas: connected parts, a repaired copy of each, the chart stage per
// part, the chart order and the packing.

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/detail/ChartStage.h"

namespace RIR {

namespace {

// Relative sliver area repaired on every part before it is unfolded.
constexpr double kDegenerateAreaRatio = 0.001;

// Deletes the chart meshes when the atlas call ends, however it ends.
struct ChartOwner {
  // Charts are raw pointers owned here. texCoords[r] holds the u,v pairs of charts[r], and both
  // vectors keep the same order.
  std::vector<ITriMesh*> charts;
  std::vector<std::vector<double>> texCoords;
  ~ChartOwner() {
    for (ITriMesh* chart : charts) delete chart;
  }
};

// The part copy with its vertices in part order and its faces in input order, sliver areas
// relaxed. 0 or the failing step's code (after its lines).
int ConstructSubMesh(const ITriMesh* mesh, int part, const std::vector<int>& partVertices,
                     const std::vector<int>& vertexPart, std::vector<int>& partIndex,
                     TriMesh& partMesh, std::vector<int>& partFaces) {
  // partIndex maps an input vertex to its place in the part. The part copy lists vertices in
  // partVertices order.
  for (size_t k = 0; k < partVertices.size(); ++k) {
    partMesh.InsertVertex(mesh->GetVertexCoord(partVertices[k]));
    partIndex.at(partVertices[k]) = static_cast<int>(k);
  }
  const int faceCount = mesh->GetTriangleCount();
  for (int f = 0; f < faceCount; ++f) {
    int ids[3];
    mesh->GetTriangleVertexIds(f, ids);
    // Only faces with all three vertices in this part are copied. partFaces[j] records which input
    // face became local face j.
    if (vertexPart.at(ids[0]) != part || vertexPart.at(ids[1]) != part ||
        vertexPart.at(ids[2]) != part)
      continue;
    partMesh.InsertTriangle(partIndex[ids[0]], partIndex[ids[1]], partIndex[ids[2]]);
    partFaces.push_back(f);
  }
  Vector3 boxMin, boxMax;
  // The box itself is unused; only a failure code from it stops the part.
  int res = CalculateTriMeshBoundingBox(&partMesh, boxMin, boxMax);
  if (res != 0) {
    RIR_LOG(1) << "ConstructSubMesh: CalculateTriMeshBoundingBox failed " << res;
    RIR_LOG(1) << "ConstructSubMesh failed " << res;
    return res;
  }
  std::vector<Vector3> repaired;
  res = ComputeMeshGeometry::ConsolidateDegenerateAreas(&partMesh, nullptr, kDegenerateAreaRatio,
                                                        repaired);
  if (res != 0) {
    RIR_LOG(1) << "ConstructSubMesh: ConsolidateDegenerateAreas failed " << res;
    RIR_LOG(1) << "ConstructSubMesh failed " << res;
    return res;
  }
  // Repaired positions are read one per part vertex; at() throws if fewer come back.
  for (size_t k = 0; k < partVertices.size(); ++k)
    partMesh.SetVertexCoord(static_cast<int>(k), repaired.at(k));
  return 0;
}

// Sort key of a chart: the coordinates of its first triangle summed with its size.
double ChartKey(const ITriMesh* chart) {
  // Reads triangle 0, so a chart needs at least one triangle. A first triangle whose vertices sum
  // to (1,2,3) in a chart of 3 vertices and 1 triangle gives ((1+4)+2)+3 = 10. The fixed order of
  // the additions keeps the key reproducible.
  int ids[3];
  chart->GetTriangleVertexIds(0, ids);
  const Vector3 s =
      chart->GetVertexCoord(ids[0]) + chart->GetVertexCoord(ids[1]) + chart->GetVertexCoord(ids[2]);
  const double size = chart->GetVertexCount() + chart->GetTriangleCount();
  return ((s.x + size) + s.y) + s.z;
}

// Orders the charts by key; equal keys by their smallest input face, so the order does not
// depend on which task appended first. Rewrites the face map to the new positions.
void OrderCharts(ChartOwner& owner, std::vector<FaceMapInfo>& faceMap) {
  const size_t chartCount = owner.charts.size();
  std::vector<double> keys(chartCount);
  for (size_t r = 0; r < chartCount; ++r) keys[r] = ChartKey(owner.charts[r]);
  std::vector<int> firstFace(chartCount, -1);
  // Scanning downward leaves each chart's smallest input face in firstFace.
  for (size_t f = faceMap.size(); f-- > 0;) firstFace.at(faceMap[f].regionId) = static_cast<int>(f);
  std::vector<int> order(chartCount);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return firstFace[a] < firstFace[b];
  });
  std::vector<int> position(chartCount);
  std::vector<ITriMesh*> charts(chartCount);
  std::vector<std::vector<double>> texCoords(chartCount);
  for (size_t k = 0; k < chartCount; ++k) {
    // position is the inverse of order: the old chart index maps to its new slot.
    position[order[k]] = static_cast<int>(k);
    charts[k] = owner.charts[order[k]];
    texCoords[k].swap(owner.texCoords[order[k]]);
  }
  owner.charts.swap(charts);
  owner.texCoords.swap(texCoords);
  // Face entries must be remapped after the swap, or they would name charts by their old indices.
  for (FaceMapInfo& info : faceMap) info.regionId = position[info.regionId];
}

}  // namespace

namespace detail {

int GenerateUVAtlasWith(const ITriMesh* mesh, int initChartCount, std::vector<double>* texCoords,
                        std::vector<int>* faceTextureIds, bool needInitSplit, bool forceHalfSplit,
                        bool forceHalfSplit2, const std::vector<std::vector<int>>* initSplitLines,
                        const ChartStep* step, AtlasStats* stats) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  if (initChartCount <= 0 || mesh == nullptr || texCoords == nullptr || faceTextureIds == nullptr) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas invalid input parameters";
    return -2;
  }
  if (initSplitLines != nullptr && !needInitSplit) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas: initSplitLines != NULL, but needInitSplit == "
                  "false, thus no init split operation ";
  }
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas invalid vertexCount: " << vertexCount
               << " triangleCount: " << faceCount;
    return -2;
  }

  const double start = Profiler::GetTime();
  // Lists the faces incident to each vertex, used below to walk connected parts.
  const std::vector<std::vector<int>> incident = IncidentFaces(mesh);

  progress->SetLocalProgress(0.1);
  const bool haveLines = initSplitLines != nullptr && !initSplitLines->empty();
  // A split line is handed to one part at most; lineUsed marks the lines already handed out.
  std::vector<char> lineUsed(haveLines ? initSplitLines->size() : 0, 0);
  std::vector<FaceMapInfo> faceMap(faceCount);
  std::vector<int> vertexPart(vertexCount, -1), partIndex(vertexCount, -1);
  ChartOwner owner;
  ChartStageStats stageStats;
  int done = 0;
  int part = 0;
  std::vector<int> partVertices, level, nextLevel;
  // A breadth-first walk over shared faces builds each connected part. Parts are numbered in order
  // of their lowest vertex id.
  for (int v = 0; v < vertexCount; ++v) {
    if (vertexPart[v] != -1) continue;
    vertexPart[v] = part;
    partVertices.assign(1, v);
    level.assign(1, v);
    while (!level.empty()) {
      nextLevel.clear();
      for (int u : level)
        for (int f : incident[u]) {
          int ids[3];
          mesh->GetTriangleVertexIds(f, ids);
          for (int id : ids) {
            if (vertexPart[id] != -1) continue;
            vertexPart[id] = part;
            nextLevel.push_back(id);
            partVertices.push_back(id);
          }
        }
      level.swap(nextLevel);
    }
    const int partSize = static_cast<int>(partVertices.size());
    // A vertex no triangle uses owns no face: nothing to unfold, and the stage needs one.
    if (partSize == 1 && incident[v].empty()) {
      ++part;
      done += partSize;
      continue;
    }

    TriMesh partMesh;
    std::vector<int> partFaces;
    int res =
        ConstructSubMesh(mesh, part, partVertices, vertexPart, partIndex, partMesh, partFaces);
    if (res != 0) return res;
    const int chartCount = PartChartCount(partSize, vertexCount, initChartCount);
    RIR_LOG(0) << "curInitChartCount=" << chartCount;

    std::vector<std::vector<int>> partLines;
    for (size_t l = 0; l < lineUsed.size(); ++l) {
      if (lineUsed[l]) continue;
      std::vector<int> mapped;
      // A line goes to the part of its first vertex and is cut at the first vertex outside that
      // part. Vertices of later parts still hold -1 here, so they also end the line. at() throws
      // on an out-of-range id.
      for (int id : (*initSplitLines)[l]) {
        if (vertexPart.at(id) != part) break;
        mapped.push_back(partIndex[id]);
      }
      if (mapped.empty()) continue;
      partLines.push_back(std::move(mapped));
      lineUsed[l] = 1;
    }

    std::vector<FaceMapInfo> partFaceMap;
    if (StepCancelRequested()) return kStepCancelled;
    // The part's share of the vertices is scaled into the 0.1 to 0.95 range. With 100 vertices,
    // done = 0 and a part of 40, the end mark is 0.44.
    progress->PushProgressStack((done + partSize) * 0.85 / vertexCount + 0.1);
    // The progress stack is popped before an exception goes on up, so the push and pop stay
    // matched.
    try {
      res = UnfoldMesh2Regions(&partMesh, chartCount, needInitSplit, forceHalfSplit,
                               forceHalfSplit2, &partLines, owner.charts, owner.texCoords,
                               partFaceMap, step, &stageStats);
    } catch (...) {
      progress->PopProgressStack();
      throw;
    }
    progress->PopProgressStack();
    done += partSize;
    if (res != 0) {
      RIR_LOG(1) << "UnfoldMesh2Regions failed " << res;
      return res;
    }
    // The local face map is copied back to the input face positions through partFaces.
    for (size_t j = 0; j < partFaces.size(); ++j) faceMap.at(partFaces[j]) = partFaceMap.at(j);
    ++part;
  }

  // A face without a chart would read chart -1 below: never report such an atlas.
  for (int f = 0; f < faceCount; ++f) {
    if (faceMap[f].regionId < 0 || faceMap[f].regionFaceId < 0) {
      RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas: unmapped face " << f;
      return -3;
    }
  }

  OrderCharts(owner, faceMap);
  const double packStart = Profiler::GetTime();
  int res = UnfoldMesh::PackUVAtlas(owner.charts, true, owner.texCoords);
  const double packSeconds = Profiler::GetTime() - packStart;
  progress->SetLocalProgress(0.975);
  if (res != 0) return res;
  RIR_LOG(0) << "UnfoldMesh::GenerateUVAtlas: final chart count=" << owner.charts.size();

  // offsets[r] is where chart r's vertices start in the merged list. Charts of 3 and 5 vertices
  // get offsets 0 and 3 and yield 16 doubles.
  std::vector<int> offsets(owner.charts.size(), 0);
  std::vector<double> atlas;
  size_t pairCount = 0;
  for (size_t r = 0; r < owner.charts.size(); ++r) {
    offsets[r] = static_cast<int>(pairCount);
    pairCount += owner.charts[r]->GetVertexCount();
  }
  atlas.reserve(2 * pairCount);
  for (const std::vector<double>& uv : owner.texCoords)
    atlas.insert(atlas.end(), uv.begin(), uv.end());
  std::vector<int> ids(3 * static_cast<size_t>(faceCount));
  for (int f = 0; f < faceCount; ++f) {
    const int r = faceMap[f].regionId;
    // Each face's local triangle ids are shifted by the chart offset into indices of the merged
    // atlas.
    owner.charts.at(r)->GetTriangleVertexIds(faceMap[f].regionFaceId,
                                             &ids[3 * static_cast<size_t>(f)]);
    for (int c = 0; c < 3; ++c) ids[3 * static_cast<size_t>(f) + c] += offsets[r];
  }
  // The outputs are swapped in only after every step succeeded, so on failure the caller's vectors
  // are left untouched.
  texCoords->swap(atlas);
  faceTextureIds->swap(ids);

  if (stats != nullptr) {
    stats->chartCount = static_cast<int>(owner.charts.size());
    stats->chartStage = stageStats;
    stats->packSeconds = packSeconds;
  }
  progress->SetLocalProgress(1.0);
  RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas time: total " << Profiler::GetTime() - start;
  return 0;
}

}  // namespace detail

int UnfoldMesh::GenerateUVAtlas(const ITriMesh* mesh, int initChartCount,
                                std::vector<double>* texCoords, std::vector<int>* faceTextureIds,
                                bool needInitSplit, bool forceHalfSplit, bool forceHalfSplit2,
                                const std::vector<std::vector<int>>* initSplitLines) {
  // The texture pipeline calls this inside a pool task, where an escaping exception would end
  // the process; the charts are owned locally and the outputs are written last.
  try {
    // The public call passes no chart step and no statistics.
    return detail::GenerateUVAtlasWith(mesh, initChartCount, texCoords, faceTextureIds,
                                       needInitSplit, forceHalfSplit, forceHalfSplit2,
                                       initSplitLines, nullptr, nullptr);
  } catch (const std::exception& e) {
    RIR_LOG(1) << "UnfoldMesh::GenerateUVAtlas: exception: " << e.what();
    return -3;
  }
}

}  // namespace RIR
