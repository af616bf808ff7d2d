/*
 * Fills the missing corner pixel ids of a textured triangle mesh. InterpolateFaceImageColorIds
 * turns face corners into per-vertex ids, marking vertices of missing corners free and the rest
 * fixed. OptimiseImageColorIdOnMesh then fixes hole-loop vertices that have an image, builds the
 * one-ring table in Rings and flood-fills each connected region of non-fixed vertices. A region
 * bordered by fixed vertices of a single image is solved harmonically by InterpolateSingleImage;
 * any other region goes to FitNearestImage. The results are appended to fusedColorIds, and the
 * missing corners are pointed at them.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/detail/AffinePixelMap.h"

namespace RIR {

namespace {

// kFree vertices are solved for and kFixed ones supply known pixels. kFreeBoundary marks a
// hole-loop vertex without an image, which sends its region to the nearest-image fit. kUnused
// marks a vertex that no triangle uses.
enum VertexState : unsigned char { kFree = 0, kFixed = 1, kFreeBoundary = 2, kUnused = 3 };

// Progress per vertex would lock the progress object a million times: every 4096 vertices.
constexpr int kProgressStep = 4096;

// Rounds with RirRound and lifts negative results to 0, so a solved pixel never gets a negative
// coordinate.
int ClampedRound(double v) { return std::max(0, static_cast<int>(RirRound(v))); }

// Per vertex the sorted distinct vertices sharing a triangle with it.
struct Rings {
  // start has vertexCount + 1 entries, and start[v + 1] - start[v] is the slot count before
  // duplicates are removed; count[v] never exceeds that span.
  std::vector<int> start;  // vertex v's ring: ids[start[v] .. start[v] + count[v])
  // Set by the deduplication; slots past count[v] inside a vertex's span hold leftover duplicates
  // and are never read.
  std::vector<int> count;
  std::vector<int> ids;

  // Two passes over the triangles, as in a counting sort. The first counts two slots per corner
  // and the second writes each corner's two other vertices; then each vertex's slice is sorted and
  // deduplicated.
  void Build(const ITriMesh* mesh) {
    const int vertexCount = mesh->GetVertexCount();
    const int faceCount = mesh->GetTriangleCount();
    start.assign(vertexCount + 1, 0);
    for (int t = 0; t < faceCount; ++t) {
      int tri[3];
      mesh->GetTriangleVertexIds(t, tri);
      // Counting into start[v + 1] lets the prefix sum below turn counts straight into starting
      // offsets; vertex ids must lie in 0..vertexCount-1.
      for (int c = 0; c < 3; ++c) start[tri[c] + 1] += 2;
    }
    // Example: vertex 0 in two triangles and vertex 1 in three give start = {0, 4, 10, ...}.
    for (int v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    ids.resize(start[vertexCount]);
    // One write cursor per vertex, starting at its offset.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int t = 0; t < faceCount; ++t) {
      int tri[3];
      mesh->GetTriangleVertexIds(t, tri);
      for (int c = 0; c < 3; ++c) {
        ids[fill[tri[c]]++] = tri[(c + 1) % 3];
        ids[fill[tri[c]]++] = tri[(c + 2) % 3];
      }
    }
    count.resize(vertexCount);
    for (int v = 0; v < vertexCount; ++v) {
      auto b = ids.begin() + start[v], e = ids.begin() + start[v + 1];
      std::sort(b, e);
      // An interior vertex with a fan of six triangles writes 12 slots, each neighbour twice, and
      // keeps 6 after unique.
      count[v] = static_cast<int>(std::unique(b, e) - b);
    }
  }
  const int* begin(int v) const { return ids.data() + start[v]; }
  // Stops at count[v], not start[v + 1], so the duplicates left past the unique prefix are
  // skipped.
  const int* end(int v) const { return ids.data() + start[v] + count[v]; }
  int Degree(int v) const { return count[v]; }
};

// Harmonic pixels over a patch whose border shows one image.
int InterpolateSingleImage(const std::vector<int>& patch, const std::vector<int>& localIndex,
                           const Rings& neighbours,
                           const std::vector<unsigned char>& state, int image,
                           std::vector<ImageColorId>& ids) {
  // One unknown per patch vertex, with its row given by localIndex. Row i states that x_i minus
  // the mean of its free neighbours' x equals the mean of its fixed neighbours' x (uniform weights
  // 1/d), and the same holds for y; fixed neighbours thus move to the right-hand side.
  const int n = static_cast<int>(patch.size());
  SparseMatrix matrix(n, n);
  std::vector<double> bx(n, 0.0), by(n, 0.0);
  for (int i = 0; i < n; ++i) {
    matrix.AddTriplet(i, i, 1.0);
    const int p = patch[i];
    const double d = static_cast<double>(neighbours.Degree(p));
    // A vertex with no neighbours keeps the identity row and a zero right-hand side, so it gets
    // pixel (0, 0); the check keeps d = 0 out of the divisions.
    if (neighbours.Degree(p) == 0) continue;
    for (const int* it = neighbours.begin(p); it != neighbours.end(p); ++it) {
      const int w = *it;
      if (state[w] == kFixed) {
        bx[i] += ids[w].GetLocalX() / d;
        by[i] += ids[w].GetLocalY() / d;
      } else {
        // Every non-fixed neighbour here is a kFree vertex of the same patch. The flood fill took
        // all of them, and a kFreeBoundary neighbour would have sent the patch to FitNearestImage,
        // so localIndex[w] is a valid row.
        matrix.AddTriplet(i, localIndex[w], -1.0 / d);
      }
    }
  }
  if (!matrix.BuildFromTriplets()) {
    RIR_LOG(1) << "InterpolateSingleType::Sparse Matrix Build Failed";
    // A failed build, factorisation or solve all give -3, and the patch's ids keep their old
    // values.
    return -3;
  }
  // One LU factorisation serves both right-hand sides.
  LinearSparseLUSolver solver;
  if (solver.Factorize(matrix) != 0) {
    RIR_LOG(1) << "InterpolateSingleType::Sparse Matrix Factorize Failed";
    return -3;
  }
  std::vector<double> x, y;
  if (solver.Solve(bx, &x) != 0) {
    RIR_LOG(1) << "InterpolateSingleType::Sparse Matrix Solve X Failed";
    solver.Free();
    return -3;
  }
  if (solver.Solve(by, &y) != 0) {
    RIR_LOG(1) << "InterpolateSingleType::Sparse Matrix Solve Y Failed";
    solver.Free();
    return -3;
  }
  solver.Free();
  // Every patch vertex takes the border's single image and the rounded solution.
  for (int i = 0; i < n; ++i) ids[patch[i]].Set(image, ClampedRound(x[i]), ClampedRound(y[i]));
  return 0;
}

// Per patch vertex: the image of the nearest border vertex and a pixel fitted on that image's
// border vertices, weighted by inverse squared distance.
int FitNearestImage(const ITriMesh* mesh, const std::vector<int>& patch,
                    const std::vector<int>& border, std::vector<ImageColorId>& ids) {
  // Border vertices arrive sorted by id from the caller's set. Their positions feed a
  // three-dimensional nearest-neighbour index and are reused for the distance weights.
  const int m = static_cast<int>(border.size());
  std::vector<double> coords(3 * static_cast<size_t>(m));
  std::vector<Vector3> borderPos(m);
  for (int i = 0; i < m; ++i) {
    borderPos[i] = mesh->GetVertexCoord(border[i]);
    coords[3 * i] = borderPos[i].x;
    coords[3 * i + 1] = borderPos[i].y;
    coords[3 * i + 2] = borderPos[i].z;
  }
  NNQuery index;
  int code = index.Init(coords.data(), m, 3);
  if (code != 0) {
    RIR_LOG(1) << "nnQuery init failed";
    return code;
  }
  std::vector<int> listed;
  std::vector<double> sqDist;
  for (size_t pi = 0; pi < patch.size(); ++pi) {
    const Vector3 q = mesh->GetVertexCoord(patch[pi]);
    const double query[3] = {q.x, q.y, q.z};
    int nearest = -1;
    // The one nearest border vertex picks the image; a failed query returns its code, or -3 if it
    // gave no index.
    code = index.FindKNNSingleThread(query, 1, 1, &nearest, nullptr);
    if (code != 0 || nearest < 0) {
      RIR_LOG(1) << "nnQuery find nearest neighbor failed";
      return code != 0 ? code : -3;
    }
    const int label = ids[border[nearest]].GetImageIndex();
    listed.clear();
    sqDist.clear();
    double minSq = REAL_LARGE;
    // Only border vertices of that image enter the fit, so pixels of different images are never
    // mixed.
    for (int i = 0; i < m; ++i) {
      if (ids[border[i]].GetImageIndex() != label) continue;
      listed.push_back(i);
      sqDist.push_back((q - borderPos[i]).LengthSquared());
      minSq = std::min(minSq, sqDist.back());
    }
    // The regulariser is a thousandth of the smallest squared distance, keeping weights finite
    // near a border vertex. When it falls under REAL_TOL, the vertex practically sits on a border
    // vertex, and the first listed one's pixel (lowest id of that image) is copied instead of
    // fitting.
    const double e = 0.001 * minSq;
    Vector2 px;
    if (e < REAL_TOL) {
      const ImageColorId& first = ids[border[listed[0]]];
      px = Vector2(first.GetLocalX(), first.GetLocalY());
    } else {
      // Weights summing to 1: the inverse's determinant test depends on their scale.
      double wSum = 0;
      // Example: squared distances 1 and 4 give e = 0.001, raw weights about 0.999 and 0.250, and
      // normalised weights about 0.80 and 0.20.
      for (double s : sqDist) wSum += 1.0 / (s + e);
      detail::AffinePixelFit fit;
      for (size_t j = 0; j < listed.size(); ++j) {
        const ImageColorId& id = ids[border[listed[j]]];
        fit.Add(borderPos[listed[j]], Vector2(id.GetLocalX(), id.GetLocalY()),
                1.0 / (sqDist[j] + e) / wSum);
      }
      // Fits an affine map from border positions to pixels, then evaluates it at the patch vertex.
      fit.Fit();
      px = fit.Evaluate(q);
      // A nearly flat spread of border positions inverts to infinities and the pixel to NaN
      // (a closed mesh's unfolding gave one): the nearest border vertex's pixel serves then.
      if (!std::isfinite(px.x) || !std::isfinite(px.y)) {
        const ImageColorId& near = ids[border[nearest]];
        px = Vector2(near.GetLocalX(), near.GetLocalY());
      }
    }
    // The result goes straight into ids, but only border vertices are read, so later patch
    // vertices see no change from earlier ones.
    ids[patch[pi]].Set(label, ClampedRound(px.x), ClampedRound(px.y));
  }
  return 0;
}

// Works on the caller's local copy of ids; referenced must also hold vertexCount flags. Returns -2
// for a null or too small mesh, mismatched sizes or a fixed vertex without an image; otherwise it
// returns the first failing step's code.
int OptimiseImageColorIdOnMesh(const ITriMesh* triMesh, const std::vector<int>& fixFlags,
                               const std::vector<unsigned char>& referenced,
                               std::vector<ImageColorId>& imageColorIds) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(0) << "OptimiseImageColorIdOnMesh: triMesh == NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "OptimiseImageColorIdOnMesh: invalid input: vertexCount < 3 || faceCount < 1";
    return -2;
  }
  if (static_cast<int>(fixFlags.size()) != vertexCount ||
      static_cast<int>(imageColorIds.size()) != vertexCount) {
    RIR_LOG(1) << "OptimiseImageColorIdOnMesh: vertexCount != fixFlags.size() || vertexCount != "
                  "imageColorIds.size()";
    return -2;
  }
  const double startTime = Profiler::GetTime();
  std::vector<unsigned char> state(vertexCount);
  for (int v = 0; v < vertexCount; ++v) {
    if (!referenced[v]) {
      state[v] = kUnused;  // no triangle: neither fixed nor free
      continue;
    }
    state[v] = fixFlags[v] != 0 ? kFixed : kFree;
    if (state[v] == kFixed && imageColorIds[v].GetImageIndex() < 0) {
      RIR_LOG(1) << "OptimiseImageColorIdOnMesh: fixed vertex has invalid image index: "
                 << imageColorIds[v].GetImageIndex();
      return -2;
    }
  }
  std::vector<std::vector<int>> loops;
  int code = ComputeMeshTopology::FindTriMeshHoles(triMesh, nullptr, nullptr, &loops);
  if (code != 0) return code;
  for (const std::vector<int>& loop : loops) {
    for (int v : loop) {
      // A free vertex on a hole loop that already has an image is fixed and keeps it; one without
      // an image becomes kFreeBoundary. Fixed vertices all have an image by the check above.
      if (state[v] == kFree) state[v] = kFixed;
      if (imageColorIds[v].GetImageIndex() < 0) state[v] = kFreeBoundary;
    }
  }
  progress->SetLocalProgress(0.1);

  // One-ring sets in one flat array (a list per vertex costs a million allocations).
  Rings neighbours;
  neighbours.Build(triMesh);
  progress->SetLocalProgress(0.2);

  // visited spans all patches, so each non-fixed vertex joins exactly one patch. Fixed vertices
  // reached as neighbours are never marked, so one may border several patches.
  std::vector<unsigned char> visited(vertexCount, 0);
  // Reused across patches; each single-image patch overwrites its own vertices' entries before
  // solving, and only those entries are read.
  std::vector<int> localIndex(vertexCount, -1);
  std::vector<int> patch, front, next;
  std::set<int> border;
  for (int v = 0; v < vertexCount; ++v) {
    // With kProgressStep at 4096, a million vertices report about 245 times across 0.2..1.0.
    if (v % kProgressStep == 0) progress->SetLocalProgress(0.2 + 0.8 * v / vertexCount);
    if (visited[v]) continue;
    visited[v] = 1;
    if (state[v] == kFixed || state[v] == kUnused) continue;
    patch.assign(1, v);
    // Breadth-first flood fill, adding one ring layer per pass of the while loop.
    front.assign(1, v);
    border.clear();
    int image = -1;
    // A kFreeBoundary seed already rules out the harmonic solve.
    bool singleImage = state[v] == kFree;
    while (!front.empty()) {
      next.clear();
      for (int u : front) {
        for (const int* it = neighbours.begin(u); it != neighbours.end(u); ++it) {
          const int w = *it;
          if (state[w] == kFixed) {
            border.insert(w);
            int wImage = imageColorIds[w].GetImageIndex();
            // The first fixed neighbour met sets the patch image; any later one with another image
            // marks the border as mixed.
            if (image < 0) image = wImage;
            else if (wImage != image) singleImage = false;
          } else if (!visited[w]) {
            visited[w] = 1;
            if (state[w] == kFreeBoundary) singleImage = false;
            next.push_back(w);
            patch.push_back(w);
          }
        }
      }
      front.swap(next);
    }
    // A patch with no fixed neighbour has nothing to interpolate from; its vertices stay visited
    // and keep their ids.
    if (border.empty()) {
      RIR_LOG(0) << "Warning: isolated patch detected: vertex count=" << patch.size();
      continue;
    }
    if (patch.size() > 10000) {
      RIR_LOG(0) << "        variableCount=" << patch.size();
    }
    if (singleImage) {
      for (size_t i = 0; i < patch.size(); ++i) localIndex[patch[i]] = static_cast<int>(i);
      code = InterpolateSingleImage(patch, localIndex, neighbours, state, image, imageColorIds);
    } else {
      code = FitNearestImage(triMesh, patch, std::vector<int>(border.begin(), border.end()),
                             imageColorIds);
    }
    // The first failing patch ends the call; patches already done stay written in imageColorIds.
    if (code != 0) return code;
  }
  progress->SetLocalProgress(1.0);
  RIR_LOG(0) << "OptimiseImageColorIdOnMesh time: " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace

int OptimiseTexture::InterpolateFaceImageColorIds(const ITriMesh* triMesh,
                                                  std::vector<ImageColorId>& fusedColorIds,
                                                  std::vector<int>& faceColorIds) {
  const double startTime = Profiler::GetTime();
  if (triMesh == nullptr) {
    RIR_LOG(1) << "InterpolateFaceImageColorIds: triMesh is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "InterpolateFaceImageColorIds: invalid vertexCount or faceCount: "
               << vertexCount << "/" << faceCount;
    return -2;
  }
  // Three entries per triangle, in GetTriangleVertexIds order.
  if (faceColorIds.size() != 3 * static_cast<size_t>(faceCount)) {
    RIR_LOG(1) << "InterpolateFaceImageColorIds: faceColorIds.size != faceCount * 3: "
               << faceColorIds.size() << "/" << faceCount;
    return -2;
  }
  // A vertex starts fixed and becomes free once any one of its corners is missing, even if its
  // other corners are valid.
  std::vector<int> fixFlags(vertexCount, 1);
  std::vector<unsigned char> referenced(vertexCount, 0);
  std::vector<ImageColorId> ids(vertexCount);
  bool missing = false;
  for (int t = 0; t < faceCount; ++t) {
    int tri[3];
    triMesh->GetTriangleVertexIds(t, tri);
    for (int c = 0; c < 3; ++c) {
      const int v = tri[c];
      const int entry = faceColorIds[3 * t + c];
      referenced[v] = 1;
      if (entry < 0) {
        fixFlags[v] = 0;
        missing = true;
      } else {
        // A vertex with several valid corners keeps the last one's id in face order.
        ids[v] = fusedColorIds[entry];
      }
    }
  }
  // With no missing corner, both lists stay untouched.
  if (!missing) {
    RIR_LOG(0) << "InterpolateFaceImageColorIds: all vertices are valid";
    return 0;
  }
  // Runs on the local ids, so fusedColorIds and faceColorIds change only after success.
  int code = OptimiseImageColorIdOnMesh(triMesh, fixFlags, referenced, ids);
  if (code != 0) {
    RIR_LOG(1) << "InterpolateFaceImageColorIds: OptimiseImageColorIdOnMesh failed";
    return code;
  }
  // Example: with 10 fused ids and free vertices 4 and 7 holding images, newIndex[4] = 10 and
  // newIndex[7] = 11.
  std::vector<int> newIndex(vertexCount, -1);
  for (int v = 0; v < vertexCount; ++v) {
    // Vertices still holding a negative image index are not appended, so their missing corners
    // stay negative.
    if (fixFlags[v] != 0 || !referenced[v] || ids[v].GetImageIndex() < 0) continue;
    newIndex[v] = static_cast<int>(fusedColorIds.size());
    fusedColorIds.push_back(ids[v]);
  }
  for (int t = 0; t < faceCount; ++t) {
    int tri[3];
    triMesh->GetTriangleVertexIds(t, tri);
    for (int c = 0; c < 3; ++c) {
      int& entry = faceColorIds[3 * t + c];
      // Only missing corners are redirected; a free vertex's valid corners keep their old entries.
      if (entry < 0 && newIndex[tri[c]] >= 0) entry = newIndex[tri[c]];
    }
  }
  RIR_LOG(0) << "InterpolateFaceImageColorIds time: total " << Profiler::GetTime() - startTime;
  return 0;
}

}  // namespace RIR
