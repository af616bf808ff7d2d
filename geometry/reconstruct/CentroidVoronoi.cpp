/*
 * Relaxes a triangle mesh toward a centroidal Voronoi layout. Edges are first flipped by
 * ConstrainedDelaunayOptimization, then optimiseCount iterations move each free interior vertex.
 * For each such vertex, the one-ring is flattened into the plane and the mean of its triangles'
 * circumcentres (or centroids) is located in one sector. That point is mapped back to 3D by
 * barycentric weights, or the vertex falls back to its neighbours' mean. With restrictOnMesh, each
 * target is then snapped to a reference surface (a copy of the input, or a supplied mesh) by a
 * breadth-first search over face neighbours starting from faces known near the vertex. Every
 * iteration reads only the previous positions, then writes all new ones to both the triMesh and
 * the half-edge mesh.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/reconstruct/OptimiseMesh.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/reconstruct/detail/MeshOptimiseDetail.h"
#include "geometry/reconstruct/detail/TriangleArea2D.h"

namespace RIR {
namespace detail {

namespace {

// Fixed vertices never move. Centroid vertices use triangle centroids instead of circumcentres.
// States only ever move away from kFree during a call.
enum VertexState : int { kFree = 0, kFixed = 1, kCentroid = 2 };

// A vertex's one-ring: neighbour k and neighbour (k + 1) mod n span triangle k.
struct OneRing {
  // Entry k describes neighbour k: its id, its distance from the vertex, and its unit direction
  // (left unnormalised below REAL_TOL).
  std::vector<int> neighbours;
  std::vector<double> lengths;
  std::vector<Vector3> directions;
  // Triangle k, spanned by the vertex, neighbour k and neighbour k+1.
  std::vector<int> faces;
  // Corner angle at the vertex between directions k and k+1.
  std::vector<double> angles;
  // Neighbour positions in the flattened plane.
  std::vector<Vector2> flat;

  // angles and flat are not cleared because they are resized before every use.
  void Clear() {
    neighbours.clear();
    lengths.clear();
    directions.clear();
    faces.clear();
  }
};

// Walks the outgoing half-edges of an interior vertex from its stored one. False (the vertex
// stays) when the walk meets a boundary or a link that does not lead round the vertex, or
// does not come back within `bound` steps: what a non-manifold or inconsistently oriented
// input leaves in the half-edge mesh.
bool WalkOneRing(const Vertex3D* v, const std::vector<Vector3>& positions, int bound,
                 OneRing& ring) {
  // pair->GetNext() starts at v again, so it is the next outgoing half-edge around v. Requiring
  // its pair to end at v rejects links that leave the ring.
  ring.Clear();
  const Edge3D* start = v->GetEdge();
  const Edge3D* e = start;
  const Vector3& centre = positions[v->GetId()];
  for (int steps = 0;; ++steps) {
    // bound is the half-edge count, which no valid ring can exceed, so a cycle that never returns
    // to start still ends.
    if (steps >= bound) return false;
    const Vertex3D* p = e->GetVertex();
    const Edge3D* pair = e->GetPair();
    if (p == nullptr || pair == nullptr || pair->GetFace() == nullptr) return false;
    const Edge3D* next = pair->GetNext();
    if (next == nullptr || next->GetFace() == nullptr || next->GetPair() == nullptr ||
        next->GetPair()->GetVertex() != v) {
      return false;
    }
    Vector3 d = positions[p->GetId()] - centre;
    const double l = d.Length();
    // A zero-length edge keeps its zero direction. The dot product with it is then 0, giving a
    // corner angle of π/2.
    if (l > REAL_TOL) d /= l;
    ring.neighbours.push_back(p->GetId());
    ring.lengths.push_back(l);
    ring.directions.push_back(d);
    // next lies in the same face as pair, whose corners are p, v and the following neighbour.
    ring.faces.push_back(next->GetFace()->GetId());
    e = next;
    if (e == start) return true;
  }
}

// Keeps acos defined when rounding pushes a dot product of unit vectors slightly past ±1.
double Clamp1(double x) { return std::max(-1.0, std::min(1.0, x)); }

// Where one vertex goes in this iteration.
enum class Move { kStay, kPlaced, kAverage };

// The flattened-cell rule for an interior vertex with a complete ring. On kPlaced, target and
// placeFaceIds hold the barycentric placement on one of the vertex's triangles.
Move PlaceInCell(const ITriMesh* mesh, int vertex, bool centroidRule,
                 const std::vector<Vector3>& positions, OneRing& ring, Vector3& target,
                 int* placeFaceIds) {
  const int n = static_cast<int>(ring.neighbours.size());
  ring.angles.resize(n);
  for (int k = 0; k < n; ++k) {
    ring.angles[k] = std::acos(Clamp1(ring.directions[k] * ring.directions[(k + 1) % n]));
  }
  Vector2 m;
  int k = 0;
  const CellMove cell = FlattenedCellCentre(ring.lengths, ring.angles, centroidRule, ring.flat, m, k);
  if (cell == CellMove::kStay) return Move::kStay;
  if (cell == CellMove::kAverage) return Move::kAverage;

  // Finds the relaxed vertex among triangle k's corners, so that the flat corners can be laid out
  // in the triangle's own vertex order.
  mesh->GetTriangleVertexIds(ring.faces[k], placeFaceIds);
  int e = 0;
  while (e < 3 && placeFaceIds[e] != vertex) ++e;
  if (e == 3) return Move::kStay;  // a ring that does not match its triangles
  Vector2 corners[3];
  // The vertex sits at the origin, and the corners after it are neighbours k+1 and k. This way
  // corners[j] lines up with placeFaceIds[j] for the weights.
  corners[e] = Vector2(0, 0);
  corners[(e + 1) % 3] = ring.flat[(k + 1) % n];
  corners[(e + 2) % 3] = ring.flat[k];
  const double area = TriangleArea2D(corners[0], corners[1], corners[2]);
  if (area < REAL_TOL) return Move::kAverage;
  // Each weight is the sub-triangle area opposite a corner over the whole. For m inside, the
  // weights sum to 1, and the 1e-5 slack absorbs rounding.
  const double w0 = TriangleArea2D(m, corners[1], corners[2]) / area;
  const double w1 = TriangleArea2D(corners[0], m, corners[2]) / area;
  const double w2 = TriangleArea2D(corners[0], corners[1], m) / area;
  if (w0 + w1 + w2 > 1.00001) return Move::kAverage;  // m lies outside the triangle
  // Applies the flat weights to the triangle's current 3D corners.
  target = positions[placeFaceIds[0]] * w0 + positions[placeFaceIds[1]] * w1 +
           positions[placeFaceIds[2]] * w2;
  return Move::kPlaced;
}

// The reference side of a call with restrictOnMesh.
struct Reference {
  // The reference surface to project onto: either the caller's mesh or a copy owned by the caller
  // of this struct.
  const ITriMesh* mesh = nullptr;
  int triangleCount = 0;
  // Updated to the face of each projection, so later searches start where the vertex last landed.
  std::vector<int> vertexFaces;  // per vertex of the relaxed mesh, -1 = none
  std::vector<std::vector<int>> faceNeighbors;
  // Per reference triangle, the stamp of the last search that visited it. -1 means never visited.
  std::vector<int> faceMarks;
  // Grows by one per search and is never reset, so marks from earlier calls always stay below a
  // new call's entry stamp.
  int markStamp = 0;

  // Ignores -1 and out-of-range faces. The set removes duplicates shared by several vertices.
  void AddStartFace(int vertex, std::set<int>& startFaces) const {
    const int f = vertexFaces[vertex];
    if (f >= 0 && f < triangleCount) startFaces.insert(f);
  }
};

}  // namespace

// Returns kStay for a vanishing angle sum or a centre at the origin, and kAverage for a corner
// that cannot be flattened. Otherwise it returns kSector, with the centre and the index of the
// triangle containing its direction.
CellMove FlattenedCellCentre(const std::vector<double>& lengths, const std::vector<double>& angles,
                             bool centroidRule, std::vector<Vector2>& flat, Vector2& centre,
                             int& sector) {
  const int n = static_cast<int>(angles.size());
  double total = 0;
  for (double a : angles) total += a;
  if (total < REAL_TOL) return CellMove::kStay;

  // Neighbours clockwise, the corner angles scaled to a full turn. A corner that would span
  // half a turn or more cannot be flattened.
  const double scale = 2 * RIR_PI / total;
  flat.resize(n);
  std::vector<double> cumulative(n);
  double phi = 0;
  for (int k = 0; k < n; ++k) {
    // y is negated, so neighbours run clockwise. Four quarter-turn corners place them at (l0,0),
    // (0,-l1), (-l2,0) and (0,l3).
    flat[k] = Vector2(lengths[k] * std::cos(phi), -lengths[k] * std::sin(phi));
    const double a = angles[k] * scale;
    if (a >= RIR_PI + 1e-5) {
      RIR_LOG(0) << "return2 curAngle >= RIR_PI";
      return CellMove::kAverage;
    }
    // cumulative[k] is the clockwise angle at which sector k ends.
    cumulative[k] = phi + a;
    phi += a;
  }

  // The plain mean of the triangles' circumcentres (or centroids), not weighted by area.
  Vector2 m(0, 0);
  for (int k = 0; k < n; ++k) {
    const Vector2& a = flat[k];
    const Vector2& b = flat[(k + 1) % n];
    // Circumcentre of the triangle (origin, a, b). For a=(1,0) and b=(0,-1): d=-4, and x = (1·(-1)
    // - 1·0)·2/-4 = 0.5, y = (1·1 - 0·1)·2/-4 = -0.5, which is (0.5,-0.5).
    const double d = 4 * (a.x * b.y - a.y * b.x);
    if (centroidRule || std::fabs(d) < REAL_TOL) {
      // Centroid of (origin, a, b). It is also used when the triangle is too thin for a
      // circumcentre.
      m += (a + b) / 3.0;
    } else {
      const double aa = a.LengthSquared();
      const double bb = b.LengthSquared();
      m += Vector2((aa * b.y - bb * a.y) * 2 / d, (a.x * bb - b.x * aa) * 2 / d);
    }
  }
  m = m / static_cast<double>(n);
  const double mLength = m.Length();
  if (mLength < REAL_TOL) return CellMove::kStay;
  // psi is the clockwise angle of m from +x in [0, 2π). acos gives [0, π], so a point on the
  // counter-clockwise side (y > 0) is reflected.
  double psi = std::acos(Clamp1(m.x / mLength));
  if (m.y > 0) psi = 2 * RIR_PI - psi;
  int k = 0;
  while (k < n - 1 && !(cumulative[k] > psi)) ++k;
  centre = m;
  sector = k;
  return CellMove::kSector;
}

// Returns 0 leaving result as passed when there is no start face. Otherwise it keeps the closest
// triangle found among the start faces and the faces the searches visit; a failing distance code
// is returned at once.
int ProjectPoint2RefMesh(const ITriMesh* refMesh, const std::vector<std::vector<int>>& faceNeighbors,
                         std::vector<int>& faceMarks, int& markStamp, const Vector3& point,
                         const std::set<int>& startFaces, PointOnTriangle& result,
                         long long* examined) {
  // Distinct from -1 and from every stamp, which are all non-negative.
  constexpr int kStartMark = -100;
  auto measure = [&](int face, double& distance, double& s, double& t) {
    int ids[3];
    refMesh->GetTriangleVertexIds(face, ids);
    // s and t are the point's parameters along the triangle's second and third corners, giving
    // weights (1-s-t, s, t).
    const int r = PointToTriangleDistance(point, refMesh->GetVertexCoord(ids[0]),
                                          refMesh->GetVertexCoord(ids[1]),
                                          refMesh->GetVertexCoord(ids[2]), distance, nullptr,
                                          &s, &t);
    if (examined != nullptr) ++*examined;
    if (r != 0) {
      RIR_LOG(1) << "ProjectPoint2RefMesh: PointToTriangleDistance failed " << r;
    }
    return r;
  };

  if (startFaces.empty()) return 0;
  double distance = 0, s = 0, t = 0;
  // A single start face is measured without any search.
  if (startFaces.size() == 1) {
    const int face = *startFaces.begin();
    const int r = measure(face, distance, s, t);
    if (r != 0) return r;
    result.Set(face, Vector3(1 - s - t, s, t));
    return 0;
  }

  // A mark below entryStamp (other than the start mark) means no search in this call has seen the
  // face, so each face becomes a candidate at most once per call.
  const int entryStamp = markStamp;
  const int startCount = static_cast<int>(startFaces.size());
  double best = REAL_LARGE;
  std::vector<int> candidates, frontier, next;
  for (int startFace : startFaces) {
    // Re-marks every start face on each pass so that reached can count them all again. A start
    // face becomes a candidate only as the seed of its own pass.
    for (int f : startFaces) faceMarks.at(f) = kStartMark;
    candidates.assign(1, startFace);
    frontier.assign(1, startFace);
    int reached = 0;
    // Grow by whole layers until every start face is reached: the triangles between the
    // start faces and around them, each examined once per call.
    while (true) {
      next.clear();
      for (int g : frontier) {
        if (faceMarks[g] == kStartMark) {
          faceMarks[g] = markStamp;
          ++reached;
        }
        for (int h : faceNeighbors.at(g)) {
          int& mark = faceMarks.at(h);
          // Already visited in this pass.
          if (mark == markStamp) continue;
          if (mark < entryStamp && mark != kStartMark) candidates.push_back(h);
          next.push_back(h);
          // Start faces keep their mark until they are taken from a frontier, where they are
          // counted.
          if (mark != kStartMark) mark = markStamp;
        }
      }
      // The search stops once it spans every start face, or when its component has no faces left.
      if (reached >= startCount) break;
      frontier.swap(next);
      if (frontier.empty()) break;
    }
    for (int c : candidates) {
      const int r = measure(c, distance, s, t);
      if (r != 0) return r;
      // Strictly closer only, so on a tie the earlier candidate wins.
      if (best > distance) {
        result.Set(c, Vector3(1 - s - t, s, t));
        best = distance;
      }
    }
    // A fresh stamp for the next pass, so faces seen earlier in this call are revisited but not
    // measured again.
    ++markStamp;
  }
  // A start face that no search reached (another part of the reference mesh) would keep the
  // start mark and pass for a start face in later calls: mark it unvisited.
  for (int f : startFaces) {
    if (faceMarks[f] == kStartMark) faceMarks[f] = -1;
  }
  return 0;
}

// Returns 0 on success, -2 after a log line for invalid arguments or a failed half-edge build, and
// otherwise the code of the copy, neighbour cache, flip or projection step that failed.
int CentroidVoronoiOptimization(ITriMesh* triMesh, double* sharpAngle, int optimiseCount,
                                const std::vector<int>* forbiddenEdges,
                                const std::vector<int>* fixedVertices,
                                const std::vector<std::vector<int>>* featureLines,
                                bool restrictOnMesh, const ITriMesh* refMesh,
                                const std::vector<PointOnTriangle>* refCoords,
                                std::vector<PointOnTriangle>* optimisedCoords, RelaxStats* stats) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "CentroidVoronoiOptimization: triMesh == NULL";
    return -2;
  }
  if (optimiseCount < 1) {
    RIR_LOG(1) << "CentroidVoronoiOptimization: invalid optimiseCount " << optimiseCount;
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "CentroidVoronoiOptimization: invalid input: vertexCount < 3 || faceCount < 1";
    return -2;
  }
  if (restrictOnMesh) {
    // Under restrictOnMesh, refMesh and refCoords come together or not at all, and refCoords must
    // cover every vertex.
    if ((refMesh == nullptr) != (refCoords == nullptr)) {
      RIR_LOG(1) << "CentroidVoronoiOptimization: (refMesh != NULL && refCoords == NULL) || "
                    "(refMesh == NULL && refCoords != NULL)";
      return -2;
    }
    if (refCoords != nullptr && refCoords->size() < static_cast<size_t>(vertexCount)) {
      RIR_LOG(1) << "CentroidVoronoiOptimization: refCoords size < vertexCount";
      return -2;
    }
  } else if (refMesh != nullptr || refCoords != nullptr || optimisedCoords != nullptr) {
    RIR_LOG(1) << "CentroidVoronoiOptimization: invalid input restrictOnMesh == false, but "
                  "refMesh != NULL || refCoords != NULL || optimisedCoords != NULL";
    return -2;
  }

  const double start = Profiler::GetTime();
  progress->SetLocalProgress(0.05);

  // The reference surface, taken before the flips change the triangles.
  std::unique_ptr<TriMesh> refMeshLocal;
  Reference ref;
  if (restrictOnMesh) {
    ref.vertexFaces.assign(vertexCount, -1);
    TriMeshInfo info;
    int r = 0;
    // No reference mesh was supplied: the input is copied before the flips change it. Each
    // vertex's start face is the last triangle listing it.
    if (refMesh == nullptr) {
      refMeshLocal.reset(new TriMesh(false, false, false));
      r = CopyTriMesh(triMesh, refMeshLocal.get());
      if (r != 0) {
        RIR_LOG(1) << "OptimiseMesh::CentroidVoronoiOptimization: CopyTriMesh failed " << r;
        return r;
      }
      int ids[3];
      for (int j = 0; j < faceCount; ++j) {
        triMesh->GetTriangleVertexIds(j, ids);
        for (int k = 0; k < 3; ++k) ref.vertexFaces.at(ids[k]) = j;
      }
      r = info.CacheFaceFaceNeighbors(refMeshLocal.get());
      if (r != 0) {
        RIR_LOG(1) << "OptimiseMesh::CentroidVoronoiOptimization: refMeshLocal "
                      "CacheFaceFaceNeighbors failed "
                   << r;
        return r;
      }
      ref.mesh = refMeshLocal.get();
      if (optimisedCoords != nullptr) {
        optimisedCoords->resize(vertexCount);
        // The same loop order gives each vertex weight 1 at its own corner of that same last
        // triangle, matching vertexFaces.
        for (int j = 0; j < faceCount; ++j) {
          triMesh->GetTriangleVertexIds(j, ids);
          for (int k = 0; k < 3; ++k) {
            Vector3 weights(0, 0, 0);
            weights[k] = 1;
            (*optimisedCoords)[ids[k]].Set(j, weights);
          }
        }
      }
    } else {
      // Each vertex's search starts from its supplied reference face.
      for (int i = 0; i < vertexCount; ++i) ref.vertexFaces[i] = (*refCoords)[i].mFaceId;
      r = info.CacheFaceFaceNeighbors(refMesh);
      if (r != 0) {
        RIR_LOG(1) << "OptimiseMesh::CentroidVoronoiOptimization: refMesh CacheFaceFaceNeighbors "
                      "failed "
                   << r;
        return r;
      }
      ref.mesh = refMesh;
      // Vertices that are never projected then keep their supplied coordinates.
      if (optimisedCoords != nullptr && optimisedCoords != refCoords) *optimisedCoords = *refCoords;
    }
    ref.triangleCount = ref.mesh->GetTriangleCount();
    ref.faceMarks.assign(ref.triangleCount, -1);
    // Takes the neighbour lists out of info without copying them.
    ref.faceNeighbors.swap(info.GetFaceFaceNeighbors());
  }

  progress->MakeDummy();
  const double flipStart = Profiler::GetTime();
  int r = ConstrainedDelaunayOptimization(triMesh, sharpAngle, true, featureLines, forbiddenEdges,
                                          stats != nullptr ? &stats->flips : nullptr);
  if (stats != nullptr) stats->flipSeconds = Profiler::GetTime() - flipStart;
  progress->MakeActive();
  if (r != 0) return r;

  progress->SetLocalProgress(0.3);
  // Built after the flips, so the rings follow the flipped triangles.
  std::unique_ptr<HalfMesh> halfMesh(CreateHalfMeshFromITriMesh(triMesh));
  if (halfMesh == nullptr) {
    RIR_LOG(1) << "CentroidVoronoiOptimization: CreateHalfMeshFromITriMesh failed";
    return -2;
  }
  halfMesh->UpdateNormal(false);
  progress->SetLocalProgress(0.4);

  std::vector<int> state(vertexCount, kFree);
  if (sharpAngle != nullptr) {
    triMesh->UpdateNormal();
    // Folds sharper than 170 degrees are not features.
    const double lower = std::cos(170 * ONE_RADIAN);
    const double upper = std::cos(*sharpAngle);
    const int halfEdgeCount = halfMesh->GetEdgeCount();
    // Marks both halves of a pair, so each edge is tested once.
    std::vector<char> visited(halfEdgeCount, 0);
    for (int id = 0; id < halfEdgeCount; ++id) {
      if (visited[id]) continue;
      const Edge3D* e = halfMesh->GetEdge(id);
      const Edge3D* pair = e->GetPair();
      visited[id] = 1;
      if (pair == nullptr) continue;
      visited.at(pair->GetId()) = 1;
      if (e->GetFace() == nullptr || pair->GetFace() == nullptr) continue;
      const double d = e->GetFace()->GetNormal() * pair->GetFace()->GetNormal();
      // The negated form also rejects a NaN dot product.
      if (!(lower <= d && d <= upper)) continue;
      for (const Edge3D* h : {e, pair}) {
        // Fixes the feature edge's endpoints, and turns each adjacent triangle's opposite vertex
        // into a centroid vertex if it is still free.
        state[h->GetVertex()->GetId()] = kFixed;
        const Vertex3D* opposite = h->GetNext()->GetVertex();
        if (state[opposite->GetId()] == kFree) state[opposite->GetId()] = kCentroid;
      }
    }
  }
  if (fixedVertices != nullptr) {
    // Applied after the feature pass, so these ids end up fixed whatever that pass chose. Ids
    // outside the mesh throw.
    for (int v : *fixedVertices) state.at(v) = kFixed;
  }

  std::vector<Vector3> positions(vertexCount);
  for (int i = 0; i < vertexCount; ++i) positions[i] = halfMesh->GetVertex(i)->GetCoord();
  std::vector<Vector3> newPositions(vertexCount);
  const int walkBound = halfMesh->GetEdgeCount();
  OneRing ring;
  std::set<int> startFaces;
  int placeIds[3];
  for (int iteration = 0; iteration < optimiseCount; ++iteration) {
    // Records the states in force for this iteration.
    if (stats != nullptr) stats->iterationStates.push_back(state);
    for (int i = 0; i < vertexCount; ++i) {
      // Progress runs from 0.4 to 0.95 across all vertices of all iterations.
      progress->SetLocalProgress(0.4 + (static_cast<double>(i) / vertexCount + iteration) * 0.55 /
                                           optimiseCount);
      // Every vertex that stays keeps its current position in the next set.
      newPositions[i] = positions[i];
      if (state[i] == kFixed) continue;
      const Vertex3D* v = halfMesh->GetVertex(i);
      // Unused and boundary vertices stay.
      if (v->GetEdge() == nullptr || v->GetEdge()->GetFace() == nullptr) continue;
      if (!WalkOneRing(v, positions, walkBound, ring)) continue;

      Vector3 target;
      // Only the previous iteration's positions are read, so the visiting order does not change
      // the targets.
      Move move = PlaceInCell(triMesh, i, state[i] == kCentroid, positions, ring, target, placeIds);
      if (move == Move::kStay) continue;
      if (move == Move::kAverage) {
        target = Vector3(0, 0, 0);
        for (int p : ring.neighbours) target += positions[p];
        target /= static_cast<double>(ring.neighbours.size());
      }
      if (restrictOnMesh) {
        startFaces.clear();
        // A placed target starts from the reference faces of its triangle's three vertices. An
        // averaged target starts from those of all ring neighbours.
        if (move == Move::kPlaced) {
          for (int k = 0; k < 3; ++k) ref.AddStartFace(placeIds[k], startFaces);
        } else {
          for (int p : ring.neighbours) ref.AddStartFace(p, startFaces);
        }
        PointOnTriangle result;
        long long* examined = stats != nullptr ? &stats->projectedTriangles : nullptr;
        r = ProjectPoint2RefMesh(ref.mesh, ref.faceNeighbors, ref.faceMarks, ref.markStamp, target,
                                 startFaces, result, examined);
        if (r != 0) {
          RIR_LOG(1) << "OptimiseMesh::CentroidVoronoiOptimization: ProjectPoint2RefMesh failed "
                     << r;
          return r;
        }
        if (stats != nullptr) ++stats->projections;
        // Without a start face the vertex keeps its unprojected position and reference face.
        if (result.mFaceId >= 0) {
          int ids[3];
          ref.mesh->GetTriangleVertexIds(result.mFaceId, ids);
          target = Vector3(0, 0, 0);
          for (int k = 0; k < 3; ++k) target += ref.mesh->GetVertexCoord(ids[k]) * result.mWeights[k];
          // Updated in place, so vertices later in this same iteration already search from the new
          // face.
          ref.vertexFaces[i] = result.mFaceId;
          if (optimisedCoords != nullptr) optimisedCoords->at(i) = result;
        }
      }
      newPositions[i] = target;
    }

    // triMesh normals are not recomputed here; only coordinates are written.
    for (int j = 0; j < vertexCount; ++j) {
      positions[j] = newPositions[j];
      triMesh->SetVertexCoord(j, positions[j]);
      halfMesh->GetVertex(j)->SetCoord(positions[j]);
    }

    // States change only between iterations, never after the last one.
    if (iteration + 1 < optimiseCount) {
      // Vertices of small triangles switch to centroids, which cannot leave the ring.
      std::vector<double> areas(faceCount);
      double sum = 0;
      int ids[3];
      for (int t = 0; t < faceCount; ++t) {
        triMesh->GetTriangleVertexIds(t, ids);
        // The cross-product length is twice the area, which the relative threshold below does not
        // care about. A mean of 2.0 gives a threshold of 0.1.
        areas[t] = (positions[ids[1]] - positions[ids[0]])
                       .CrossProduct(positions[ids[2]] - positions[ids[0]])
                       .Length();
        sum += areas[t];
      }
      const double threshold = sum / faceCount * 0.05;
      for (int t = 0; t < faceCount; ++t) {
        if (!(areas[t] < threshold)) continue;
        triMesh->GetTriangleVertexIds(t, ids);
        for (int k = 0; k < 3; ++k) {
          // The switch is permanent: a centroid vertex never becomes free again.
          if (state[ids[k]] != kFixed) state[ids[k]] = kCentroid;
        }
      }
    }
  }

  progress->SetLocalProgress(1);
  const double elapsed = Profiler::GetTime() - start;
  if (stats != nullptr) stats->totalSeconds = elapsed;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "OptimiseMesh::CentroidVoronoiOptimization time: " << elapsed;
  }
  return 0;
}

}  // namespace detail

// Same call with no statistics collected.
int OptimiseMeshInternal::CentroidVoronoiOptimization(
    ITriMesh* triMesh, double* sharpAngle, int optimiseCount,
    const std::vector<int>* forbiddenEdges, const std::vector<int>* fixedVertices,
    const std::vector<std::vector<int>>* featureLines, bool restrictOnMesh,
    const ITriMesh* refMesh, const std::vector<PointOnTriangle>* refCoords,
    std::vector<PointOnTriangle>* optimisedCoords) {
  return detail::CentroidVoronoiOptimization(triMesh, sharpAngle, optimiseCount, forbiddenEdges,
                                             fixedVertices, featureLines, restrictOnMesh, refMesh,
                                             refCoords, optimisedCoords, nullptr);
}

}  // namespace RIR
