// The iterations of multi-view rigid registration: correspondences between every related
// pair of clouds, the relation graph, one least-squares system over the rigid increments of
// all clouds, and the pose update, in tries of shrinking tolerance.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LinearSolver.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Morton.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/registration/detail/GlobalRegistrateInternal.h"

namespace RIR {
namespace detail {

// Every cloud may be matched against every other, but never against itself.
RelationMatrix FullRelations(int n) {
  RelationMatrix r(n, std::vector<bool>(n, true));
  for (int i = 0; i < n; ++i) r[i][i] = false;
  return r;
}

// Clears the per-iteration lists. The hit counts are re-sized to the current sampleCount, so they
// follow a sample count that ShrinkSamples has reduced.
void CorrespondStore::Reset(int cloudCount, int sampleCount) {
  refCoords.clear();
  fromNormals.clear();
  fromCoords.clear();
  correspondWeights.clear();
  sampleIndices.clear();
  pairIds.clear();
  sampleHitCounts.resize(cloudCount);
  for (std::vector<int>& h : sampleHitCounts) h.assign(sampleCount, 0);
  curAvgDist = 0.0;
  normalDistanceSum = 0.0;
  featureRefCoords.clear();
  featureFromCoords.clear();
  featurePairIds.clear();
  markRefCoords.clear();
  markFromCoords.clear();
  markPairIds.clear();
}

namespace {

// Makes out[k] = list[order[k]] by moving elements. Empty lists are skipped, so optional lists
// such as fromNormals stay empty.
template <typename T>
void Permute(std::vector<T>& list, const std::vector<int>& order) {
  if (list.empty()) return;
  std::vector<T> out;
  out.reserve(order.size());
  for (int k : order) out.push_back(std::move(list[k]));
  list.swap(out);
}

// Returns the stable order of entries by the key ref·n + from, and ties keep their insertion
// order. For example, with n = 4, entries (1,0) and (0,2) have keys 4 and 2, giving the order
// [1,0].
std::vector<int> PairOrder(const std::vector<int>& ids, int n) {
  std::vector<int> order(ids.size() / 2);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ids[2 * a] * n + ids[2 * a + 1] < ids[2 * b] * n + ids[2 * b + 1];
  });
  return order;
}

// The two ids of an entry move together.
void PermuteIds(std::vector<int>& ids, const std::vector<int>& order) {
  std::vector<int> out;
  out.reserve(ids.size());
  for (int k : order) {
    out.push_back(ids[2 * k]);
    out.push_back(ids[2 * k + 1]);
  }
  ids.swap(out);
}

}  // namespace

// Tasks push entries in whatever order they finish. Sorting each family by its own pair ids makes
// the order the same on every run, since each directed pair is searched at most once per
// iteration.
void CorrespondStore::SortByPair(int n) {
  std::vector<int> order = PairOrder(pairIds, n);
  Permute(refCoords, order);
  Permute(fromNormals, order);
  Permute(fromCoords, order);
  Permute(correspondWeights, order);
  Permute(sampleIndices, order);
  PermuteIds(pairIds, order);
  order = PairOrder(featurePairIds, n);
  Permute(featureRefCoords, order);
  Permute(featureFromCoords, order);
  PermuteIds(featurePairIds, order);
  order = PairOrder(markPairIds, n);
  Permute(markRefCoords, order);
  Permute(markFromCoords, order);
  PermuteIds(markPairIds, order);
}

// A pair is unrelated when the boxes of the two clouds under the current poses lie farther apart
// than distanceTol × maxDistTolCount. An axis where the boxes overlap adds no gap. For example,
// with tolerance 0.5 and count 4 the squared threshold is 4, and gaps of 1 and 1.5 give 3.25, so
// the pair stays related. A NaN gap also counts as related.
int CheckValidRelations(const std::vector<IPointCloud*>& clouds,
                        const std::vector<Matrix4x4>& poses, double distanceTol,
                        double maxDistTolCount, RelationMatrix& relation) {
  const int n = static_cast<int>(clouds.size());
  std::vector<Vector3> mins(n), maxs(n);
  for (int c = 0; c < n; ++c) {
    PointCloudPointList list(clouds[c]);
    int res = CalculatePointListBoundingBox(&list, &poses[c], mins[c], maxs[c]);
    if (res != 0) {
      RIR_LOG(1) << "CheckValidRelations: CalculatePointListBoundingBox failed " << res;
      return res;
    }
  }
  const double threshold = (distanceTol * maxDistTolCount) * (distanceTol * maxDistTolCount);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      double gap2 = 0;
      for (int a = 0; a < 3; ++a) {
        double g = 0;
        if (mins[i][a] > maxs[j][a])
          g = mins[i][a] - maxs[j][a];
        else if (mins[j][a] > maxs[i][a])
          g = mins[j][a] - maxs[i][a];
        gap2 += g * g;
      }
      const bool related = !(gap2 > threshold);
      relation[i][j] = related;
      relation[j][i] = related;
    }
    relation[i][i] = false;
  }
  return 0;
}

// Prunes the relation graph from the recorded pairs. A pair weighs 1/(matches+1), so smaller means
// stronger, and the two directions of one pair are averaged. Each cloud keeps its strongest
// neighbours, then every step-th one after them, and the weakest one when anything was dropped. A
// Prim tree then adds back the edges that connect matched clouds. At the end only the point
// entries of pairs that are still related are kept. Feature and mark entries are not touched.
void OptimiseGraph(CorrespondStore& store, double regSpeed, RelationMatrix& relation,
                   bool collectNormals) {
  const int n = static_cast<int>(relation.size());
  std::map<std::pair<int, int>, double> weights;
  for (int k = 0; k < store.PairCount(); ++k) {
    const int a = store.pairIds[2 * k], b = store.pairIds[2 * k + 1];
    const double w = 1.0 / (static_cast<double>(store.refCoords[k].size()) + 1.0);
    const std::pair<int, int> key(std::min(a, b), std::max(a, b));
    auto it = weights.find(key);
    if (it != weights.end())
      it->second = (it->second + w) * 0.5;
    else
      weights.emplace(key, w);
  }
  std::vector<std::multimap<double, int>> neighbours(n);
  for (const auto& e : weights) {
    neighbours[e.first.first].emplace(e.second, e.first.second);
    neighbours[e.first.second].emplace(e.second, e.first.first);
  }
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) relation[x][y] = false;
    const int s = static_cast<int>(neighbours[x].size());
    if (s == 0) continue;
    // For example, with 10 neighbours and regSpeed 0.5: require is 5 and step is 2, so ranks 0–4,
    // 5, 7 and 9 are kept. That is 8 of 10, so the weakest (rank 9) is set again.
    int require = static_cast<int>(std::ceil(s * (1.0 - regSpeed)));
    if (require < 3) require = 3;
    int step = s / require;
    if (step < 2) step = 2;
    int t = 0, retained = 0;
    int last = -1;
    for (const auto& nb : neighbours[x]) {
      bool keep = t < require || (t - require) % step == 0;
      if (keep) {
        relation[x][nb.second] = true;
        relation[nb.second][x] = true;
        ++retained;
      }
      last = nb.second;
      ++t;
    }
    if (retained < s) {
      relation[x][last] = true;
      relation[last][x] = true;
    }
  }
  // Prim's tree over the full neighbour lists keeps the matched clouds connected.
  std::vector<bool> visited(n, false);
  // 2.0 is above any pair weight, since each weight is at most 1, so the first edge offered to a
  // cloud is always queued.
  std::vector<double> best(n, 2.0);
  std::multimap<double, std::pair<int, int>> queue;  // weight -> (to, from)
  int left = n;
  auto highestUnvisited = [&]() {
    for (int c = n - 1; c >= 0; --c)
      if (!visited[c]) return c;
    return -1;
  };
  // Takes the lightest queued edge to an unvisited cloud and marks it in both directions. When the
  // queue runs dry, a new tree starts at the highest-numbered unvisited cloud, so unconnected
  // parts are still visited.
  for (int round = 0; round < n && left > 0; ++round) {
    int v = -1;
    while (!queue.empty()) {
      auto it = queue.begin();
      const int to = it->second.first, from = it->second.second;
      queue.erase(it);
      if (!visited[to]) {
        v = to;
        relation[v][from] = true;
        relation[from][v] = true;
        break;
      }
    }
    if (v < 0) v = highestUnvisited();
    if (v < 0) break;
    visited[v] = true;
    --left;
    for (const auto& nb : neighbours[v]) {
      const int u = nb.second;
      if (!visited[u] && nb.first < best[u]) {
        best[u] = nb.first;
        queue.emplace(nb.first, std::make_pair(u, v));
      }
    }
  }
  // Keep only the recorded pairs that are still related.
  CorrespondStore kept;
  // Normals are moved only when they are collected and exist for entry k.
  for (int k = 0; k < store.PairCount(); ++k) {
    const int a = store.pairIds[2 * k], b = store.pairIds[2 * k + 1];
    if (!relation[a][b]) continue;
    kept.refCoords.push_back(std::move(store.refCoords[k]));
    if (collectNormals && k < static_cast<int>(store.fromNormals.size()))
      kept.fromNormals.push_back(std::move(store.fromNormals[k]));
    kept.fromCoords.push_back(std::move(store.fromCoords[k]));
    kept.correspondWeights.push_back(std::move(store.correspondWeights[k]));
    kept.sampleIndices.push_back(std::move(store.sampleIndices[k]));
    kept.pairIds.push_back(a);
    kept.pairIds.push_back(b);
  }
  store.refCoords.swap(kept.refCoords);
  if (collectNormals) store.fromNormals.swap(kept.fromNormals);
  store.fromCoords.swap(kept.fromCoords);
  store.correspondWeights.swap(kept.correspondWeights);
  store.sampleIndices.swap(kept.sampleIndices);
  store.pairIds.swap(kept.pairIds);
}

// A directed pair is strong when its matches exceed 40% of the samples; for example, 450 of 1000
// is strong. When both directions are strong, one direction is removed from the relation,
// alternating between clearing [b][a] and [a][b]. Both flags are then cleared so the pair is
// handled once. Only the searches of later iterations are affected, because the store is not
// touched.
void DropMutualStrongPairs(const CorrespondStore& store, int sampleCount,
                           RelationMatrix& relation) {
  const int n = static_cast<int>(relation.size());
  std::vector<std::vector<bool>> strong(n, std::vector<bool>(n, false));
  for (int k = 0; k < store.PairCount(); ++k) {
    const double share =
        static_cast<double>(store.refCoords[k].size()) / static_cast<double>(sampleCount);
    if (share > 0.4) strong[store.pairIds[2 * k]][store.pairIds[2 * k + 1]] = true;
  }
  bool toggle = true;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      if (strong[b][a] && strong[a][b]) {
        if (toggle) {
          relation[b][a] = false;
          toggle = false;
        } else {
          relation[a][b] = false;
          toggle = true;
        }
        strong[a][b] = false;
        strong[b][a] = false;
      }
    }
  }
}

// Union-find with path halving. The smaller root always becomes the parent, so each root is its
// group's smallest cloud. Groups come out in order of their smallest member, with members
// ascending. For example, pairs (3,1) and (1,0) with 4 clouds give {0,1,3} and {2}.
std::vector<std::vector<int>> ComputePointCloudGroups(const std::vector<std::pair<int, int>>& pairs,
                                                      int cloudCount) {
  std::vector<int> parent(cloudCount);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int c) {
    while (parent[c] != c) {
      parent[c] = parent[parent[c]];
      c = parent[c];
    }
    return c;
  };
  for (const auto& pr : pairs) {
    int a = find(pr.first), b = find(pr.second);
    if (a == b) continue;
    if (a < b)
      parent[b] = a;
    else
      parent[a] = b;
  }
  std::vector<std::vector<int>> groups;
  std::vector<int> groupOfRoot(cloudCount, -1);
  for (int c = 0; c < cloudCount; ++c) {
    const int r = find(c);
    if (groupOfRoot[r] < 0) {
      groupOfRoot[r] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[groupOfRoot[r]].push_back(c);
  }
  return groups;
}

// Scales the count so the estimated size drops to 2^28 (2^31/8), clamped to at least 512 and at
// most oldCount. For example, 4000 samples with size 2^29 give 2000. A count already below 512 is
// kept.
int ShrinkSampleCount(int oldCount, double size) {
  const double want = std::ceil(oldCount * 2147483648.0 / (8.0 * size));
  // Never more than the lists hold.
  return static_cast<int>(std::min(static_cast<double>(oldCount), std::max(512.0, want)));
}

// Subsamples in place by taking old sample floor(s·ratio) for new slot s. Because ratio ≥ 1, each
// read comes from a position that has not been overwritten yet. The lists keep their old length
// and only the first newCount entries are used from then on. For example, 4000 → 2000 takes old
// samples 0, 2, 4, …
void ShrinkSamples(GlobalRegParms& p, double size) {
  const int n = static_cast<int>(p.sampleIdList.size());
  const int oldCount = p.sampleCount;
  const int newCount = ShrinkSampleCount(oldCount, size);
  const double ratio = static_cast<double>(oldCount) / newCount;
  for (int c = 0; c < n; ++c) {
    std::vector<int>& ids = p.sampleIdList[c];
    for (int s = 0; s < newCount; ++s) ids[s] = ids[static_cast<int>(s * ratio)];
    if (!p.sampleNormalList.empty()) {
      std::vector<Vector3>& nl = p.sampleNormalList[c];
      for (int s = 0; s < newCount; ++s) nl[s] = nl[static_cast<int>(s * ratio)];
    }
    if (p.attrDim > 0 && !p.sampleAttrList.empty() && p.sampleAttrList[c] != nullptr) {
      int* at = p.sampleAttrList[c];
      for (int s = 0; s < newCount; ++s) {
        const int from = static_cast<int>(s * ratio);
        for (int j = 0; j < p.attrDim; ++j)
          at[static_cast<size_t>(s) * p.attrDim + j] = at[static_cast<size_t>(from) * p.attrDim + j];
      }
    }
  }
  p.sampleCount = newCount;
}

// x holds three angles and then a translation. The rotation is Rz(x[2])·Ry(x[1])·Rx(x[0]), which
// for small angles is close to the identity plus the skew matrix of the angles, as the linearised
// rows assume.
Matrix4x4 IncrementFromParams(const double* x) {
  const double sa = std::sin(x[0]), ca = std::cos(x[0]);
  const double sb = std::sin(x[1]), cb = std::cos(x[1]);
  const double sg = std::sin(x[2]), cg = std::cos(x[2]);
  Matrix4x4 m;
  m.InitIdentityTransform();
  m.SetValue(0, 0, cb * cg);
  m.SetValue(0, 1, sa * sb * cg - ca * sg);
  m.SetValue(0, 2, ca * sb * cg + sa * sg);
  m.SetValue(0, 3, x[3]);
  m.SetValue(1, 0, cb * sg);
  m.SetValue(1, 1, sa * sb * sg + ca * cg);
  m.SetValue(1, 2, ca * sb * sg - sa * cg);
  m.SetValue(1, 3, x[4]);
  m.SetValue(2, 0, -sb);
  m.SetValue(2, 1, sa * cb);
  m.SetValue(2, 2, ca * cb);
  m.SetValue(2, 3, x[5]);
  return m;
}

}  // namespace detail

namespace {

using detail::CorrespondStore;
using detail::RelationMatrix;

// Cosine of the widest angle allowed between the match offset and the normal line, for matches
// beyond the base tolerance.
const double kCos40 = std::cos(40.0 * RIR_PI / 180.0);

// A cloud's points and normals read straight from a PointCloud's lists (no virtual call per
// point); other clouds, and ids outside the lists, go through the interface.
class CloudReader {
 public:
  // The direct lists are used only when the cloud is a PointCloud and each list's size equals the
  // point count. Otherwise mCount stays 0 or the pointer stays null, and every read goes through
  // the interface.
  explicit CloudReader(const IPointCloud* cloud) : mCloud(cloud) {
    const PointCloud* plain = dynamic_cast<const PointCloud*>(cloud);
    if (plain == nullptr) return;
    mCount = static_cast<size_t>(cloud->GetPointCount());
    if (plain->GetCoordList().size() == mCount) mCoords = plain->GetCoordList().data();
    if (plain->HasNormal() && plain->GetNormalList().size() == mCount)
      mNormals = plain->GetNormalList().data();
  }
  Vector3 Coord(int i) const {
    return mCoords != nullptr && static_cast<size_t>(i) < mCount ? mCoords[i].ToVector3()
                                                                 : mCloud->GetPointCoord(i);
  }
  Vector3 Normal(int i) const {
    return mNormals != nullptr && static_cast<size_t>(i) < mCount ? mNormals[i].ToVector3()
                                                                  : mCloud->GetPointNormal(i);
  }
  // The matched points lie scattered over the cloud: their lines are asked for ahead.
  void Prefetch(int i, bool normal) const {
    // Clouds read through the interface have mCount 0 and return here. __builtin_prefetch is only
    // a hint.
    if (static_cast<size_t>(i) >= mCount) return;
    if (mCoords != nullptr) __builtin_prefetch(mCoords + i);
    if (normal && mNormals != nullptr) __builtin_prefetch(mNormals + i);
  }

 private:
  const IPointCloud* mCloud;
  size_t mCount = 0;
  const Vector3f* mCoords = nullptr;
  const Vector3f* mNormals = nullptr;
};

// Matches the from cloud's samples (already in the reference cloud's coordinates) against the
// reference cloud's tree and records the pair's accepted correspondences in the store.
class FindCorrespondanceMT : public TaskBase {
 public:
  GlobalRegParms* parms = nullptr;
  const NNQuery* refQuery = nullptr;
  int refId = 0;
  int fromId = 0;
  // Three doubles per query slot, already mapped into the reference cloud's own coordinates.
  const double* fromSampleCoords = nullptr;
  // Query slot of every sample position (null: slot = position); see QueryRanks.
  const int* sampleRank = nullptr;
  // Per query slot the answer of this pair's previous search (-1: none yet), where this
  // search starts; updated with the new answers.
  int* seeds = nullptr;
  // This iteration's squared search radius. baseTolSquare is distanceTol squared, and the angle
  // test applies beyond it.
  double distanceTolSquare = 0;
  double baseTolSquare = 0;
  const Matrix4x4* refTransform = nullptr;
  const Matrix4x4* fromTransform = nullptr;
  CorrespondStore* store = nullptr;
  std::mutex* storeMutex = nullptr;
  // Null turns off the normal-agreement tests.
  const double* cosNormalAngle = nullptr;
  // The task sets [refId][fromId] to false when it accepts no match.
  RelationMatrix* relation = nullptr;
  int regEnergy = 1;
  const NNQuery* featureQuery = nullptr;
  double featureTolSquare = 0;
  // featureCount and markCount are the sizes of featureCoords and markCoords, three doubles each.
  int featureCount = 0;
  const double* featureCoords = nullptr;
  bool useAttr = false;
  const NNQuery* markQuery = nullptr;
  double markTolSquare = 0;
  int markCount = 0;
  const double* markCoords = nullptr;
  // Shared by all tasks of an iteration and written under storeMutex.
  bool* taskFailed = nullptr;

  FindCorrespondanceMT() : TaskBase(TASK_WORK) {}

  // An exception becomes the shared failure flag, which the caller reads after all tasks are done.
  int Run() override {
    try {
      return RunSearch();
    } catch (const std::exception& e) {
      RIR_LOG(1) << "FindCorrespondanceMT exception " << e.what();
    } catch (...) {
      RIR_LOG(1) << "FindCorrespondanceMT exception";
    }
    ScopedLock lock(*storeMutex);
    *taskFailed = true;
    return -3;
  }

 private:
  // Finds the nearest reference point for each query slot, then walks the samples in sample order.
  // It filters the matches by distance, angle and normal agreement, weights them, and records the
  // pair under the lock when enough remain. The feature and mark searches follow.
  int RunSearch() {
    const GlobalRegParms& p = *parms;
    const int sampleCount = p.sampleCount;
    const IPointCloud* refCloud = p.pointCloudList->at(refId);
    const IPointCloud* fromCloud = p.pointCloudList->at(fromId);
    const std::vector<int>& fromSamples = p.sampleIdList[fromId];
    // One id/distance array serves all three searches, so it is sized for the largest.
    const int arraySize = std::max(sampleCount, std::max(featureCount, markCount));
    std::vector<int> ids(arraySize);
    std::vector<double> dists(arraySize);
    int res;
    const bool attrMode = p.attrDim >= 1 && useAttr;
    // The attribute search uses no seeds, and its queries stay in sample order. The other search
    // is seeded per query slot.
    if (attrMode)
      res = refQuery->FindRadius1NNAttr(fromSampleCoords, sampleCount,
                                        p.sampleAttrList[fromId], distanceTolSquare,
                                        ids.data(), dists.data(), nullptr);
    else
      res = refQuery->FindNearestSingleThread(fromSampleCoords, sampleCount, distanceTolSquare,
                                              seeds, ids.data(), dists.data());
    if (res != 0) return -3;
    // A seed changes only when the new search found a point. On a miss the previous answer is
    // kept.
    if (!attrMode && seeds != nullptr) {
      for (int k = 0; k < sampleCount; ++k)
        if (ids[k] >= 0) seeds[k] = ids[k];
    }

    const bool pointToPlane = regEnergy != 0;
    const bool hasSampleNormals = !p.sampleNormalList.empty();
    std::vector<Vector3> refPts, fromPts, normals;
    std::vector<double> weights;
    std::vector<int> positions;
    double distSum = 0, normalSum = 0;
    const CloudReader ref(refCloud);
    const CloudReader from(fromCloud);
    // Reference normals are read only when sample normals were not precomputed and a normal
    // threshold is given.
    const bool refNormals = !attrMode && !hasSampleNormals && cosNormalAngle != nullptr;
    // Lines a few matches ahead are asked for while this one is worked on.
    const int kAhead = 16;
    // The first kAhead reference lines are requested before the loop starts.
    for (int s = 0; s < std::min(kAhead, sampleCount); ++s) {
      const int i = ids[sampleRank != nullptr ? sampleRank[s] : s];
      if (i >= 0) ref.Prefetch(i, refNormals);
    }
    for (int s = 0; s < sampleCount; ++s) {
      if (s + kAhead < sampleCount) {
        const int a = s + kAhead;
        const int i = ids[sampleRank != nullptr ? sampleRank[a] : a];
        if (i >= 0) ref.Prefetch(i, refNormals);
        from.Prefetch(fromSamples[a], !hasSampleNormals && !attrMode);
      }
      // Answers are stored by query slot. Sample s's answer sits at slot sampleRank[s].
      const int slot = sampleRank != nullptr ? sampleRank[s] : s;
      const int i = ids[slot];
      const double d = dists[slot];
      if (i < 0 || d > distanceTolSquare) continue;
      const int q = fromSamples[s];
      // Both points are taken into world coordinates through the current poses.
      const Vector3 R = refTransform->TransformPoint(ref.Coord(i));
      const Vector3 F = fromTransform->TransformPoint(from.Coord(q));
      Vector3 n;
      if (!attrMode) {
        if (hasSampleNormals)
          n = fromTransform->RotateVector(p.sampleNormalList[fromId][s]);
        else
          n = fromTransform->RotateVector(from.Normal(q));
        // Beyond the base tolerance a match is kept only if the offset F−R lies within 40° of the
        // normal line, on either side. For example, an offset along the normal has |cos| 1 and is
        // kept, while a perpendicular one has 0 and is dropped.
        if (d > baseTolSquare) {
          Vector3 u = F - R;
          u.Normalise();
          if (std::fabs(u * n) < kCos40) continue;
        }
        if (refNormals) {
          const Vector3 m = refTransform->RotateVector(ref.Normal(i));
          const double agree = n * m;
          // Sample and reference normals must agree within the caller's angle (20°). The agreement
          // values are summed for the store's normal statistic.
          if (agree < *cosNormalAngle) continue;
          normalSum += agree;
        }
        if (pointToPlane) normals.push_back(n);
      }
      // The weight is 1 at zero distance and 0.5 when d equals the squared tolerance, and it is
      // then scaled by the smaller of the two points' cloud values.
      double w = distanceTolSquare / (d + distanceTolSquare);
      if (p.cloudValueList != nullptr)
        w *= std::min(p.cloudValueList->at(refId).at(i), p.cloudValueList->at(fromId).at(q));
      refPts.push_back(R);
      fromPts.push_back(F);
      weights.push_back(w);
      positions.push_back(s);
      distSum += d;
    }
    const int accepted = static_cast<int>(positions.size());
    // The pair is recorded only when more than 5% of the samples were accepted; for example, 1024
    // samples need 52. Hits count how many pairs matched each sample of the from cloud. curAvgDist
    // keeps the largest mean squared distance over all pairs.
    if (accepted > 0.05 * sampleCount) {
      ScopedLock lock(*storeMutex);
      std::vector<int>& hits = store->sampleHitCounts[fromId];
      for (int s : positions) ++hits[s];
      store->refCoords.push_back(std::move(refPts));
      if (pointToPlane && !attrMode) store->fromNormals.push_back(std::move(normals));
      store->fromCoords.push_back(std::move(fromPts));
      store->correspondWeights.push_back(std::move(weights));
      store->sampleIndices.push_back(std::move(positions));
      store->pairIds.push_back(refId);
      store->pairIds.push_back(fromId);
      store->curAvgDist = std::max(store->curAvgDist, distSum / accepted);
      store->normalDistanceSum += normalSum / accepted;
    } else if (accepted == 0) {
      ScopedLock lock(*storeMutex);
      (*relation)[refId][fromId] = false;
    }

    // Each from-cloud feature sample looks for its nearest reference feature within
    // featureTolSquare. The pair's feature entry is recorded even when it is empty.
    if (featureQuery != nullptr) {
      res = featureQuery->FindKNNSingleThread(featureCoords, featureCount, 1, ids.data(),
                                              dists.data());
      if (res != 0) return -3;
      const std::vector<int>& refFeatures = p.featureIndexList->at(refId);
      const std::vector<int>& fromFeatures = p.featureSampleIdList[fromId];
      std::vector<Vector3> fr, ff;
      for (int f = 0; f < featureCount; ++f) {
        if (ids[f] < 0 || dists[f] > featureTolSquare) continue;
        const int refPoint = refFeatures[ids[f]];
        const int fromPoint = fromFeatures[f];
        if (cosNormalAngle != nullptr && !hasSampleNormals) {
          const Vector3 n = fromTransform->RotateVector(fromCloud->GetPointNormal(fromPoint));
          const Vector3 m = refTransform->RotateVector(refCloud->GetPointNormal(refPoint));
          if (n * m < *cosNormalAngle) continue;
        }
        fr.push_back(refTransform->TransformPoint(refCloud->GetPointCoord(refPoint)));
        ff.push_back(fromTransform->TransformPoint(fromCloud->GetPointCoord(fromPoint)));
      }
      ScopedLock lock(*storeMutex);
      store->featureRefCoords.push_back(std::move(fr));
      store->featureFromCoords.push_back(std::move(ff));
      store->featurePairIds.push_back(refId);
      store->featurePairIds.push_back(fromId);
    }
    // Marks work the same way, within markTolSquare, and their entry is recorded even when empty.
    if (markQuery != nullptr) {
      res = markQuery->FindKNNSingleThread(markCoords, markCount, 1, ids.data(), dists.data());
      if (res != 0) return -3;
      const std::vector<Vector3>& refMarks = p.markList->at(refId);
      const std::vector<Vector3>& fromMarks = p.markList->at(fromId);
      std::vector<Vector3> mr, mf;
      for (int k = 0; k < markCount; ++k) {
        if (ids[k] < 0 || dists[k] > markTolSquare) continue;
        mr.push_back(refTransform->TransformPoint(refMarks[ids[k]]));
        mf.push_back(fromTransform->TransformPoint(fromMarks[k]));
      }
      ScopedLock lock(*storeMutex);
      store->markRefCoords.push_back(std::move(mr));
      store->markFromCoords.push_back(std::move(mf));
      store->markPairIds.push_back(refId);
      store->markPairIds.push_back(fromId);
    }
    return 0;
  }
};

// Skew matrix of v: Skew(v) * w = v x w.
Eigen::Matrix3d Skew(const Vector3& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0;
  return m;
}

Eigen::Vector3d E(const Vector3& v) { return Eigen::Vector3d(v.x, v.y, v.z); }

// Normal equations of the increments, accumulated row by row: a row touches the six columns
// of one or two blocks.
class NormalEquations {
 public:
  // A dense square matrix of 6 × blocks rows and columns: three rotation columns, then three
  // translation columns per block.
  explicit NormalEquations(int blocks) : mN(6 * blocks, 6 * blocks), mC(6 * blocks) {
    mN.setZero();
    mC.setZero();
  }
  // Row: ja (6 coefficients of block a) and jb (block b), right-hand side r.
  void AddRow(int a, const Eigen::Matrix<double, 6, 1>& ja, int b,
              const Eigen::Matrix<double, 6, 1>& jb, double r) {
    // a and b are always different clouds of one pair, so the four blocks are separate.
    mN.block<6, 6>(6 * a, 6 * a) += ja * ja.transpose();
    mN.block<6, 6>(6 * b, 6 * b) += jb * jb.transpose();
    mN.block<6, 6>(6 * a, 6 * b) += ja * jb.transpose();
    mN.block<6, 6>(6 * b, 6 * a) += jb * ja.transpose();
    mC.segment<6>(6 * a) += ja * r;
    mC.segment<6>(6 * b) += jb * r;
  }
  // The rows of one pair summed beforehand: L = sum J J^T and c = sum J r over J = (ja, jb).
  void AddPair(int a, int b, const Eigen::Matrix<double, 12, 12>& L,
               const Eigen::Matrix<double, 12, 1>& c) {
    mN.block<6, 6>(6 * a, 6 * a) += L.block<6, 6>(0, 0);
    mN.block<6, 6>(6 * b, 6 * b) += L.block<6, 6>(6, 6);
    mN.block<6, 6>(6 * a, 6 * b) += L.block<6, 6>(0, 6);
    mN.block<6, 6>(6 * b, 6 * a) += L.block<6, 6>(6, 0);
    mC.segment<6>(6 * a) += c.head<6>();
    mC.segment<6>(6 * b) += c.tail<6>();
  }
  const Eigen::MatrixXd& N() const { return mN; }
  const Eigen::VectorXd& C() const { return mC; }

 private:
  Eigen::MatrixXd mN;
  Eigen::VectorXd mC;
};

// Point-to-point rows of one pair: w ((wb x F + tb) - (wa x R + ta)) = w (R - F).
void AddPointRows(NormalEquations& eq, int ba, int bb, const Vector3& R, const Vector3& F,
                  double w) {
  const Eigen::Matrix3d sf = Skew(F), sr = Skew(R);
  const Eigen::Vector3d rhs = E(R - F) * w;
  // One row per axis k. Each row has the rotation coefficients, then ±w on translation column k,
  // and w·(R−F)_k on the right-hand side.
  for (int k = 0; k < 3; ++k) {
    Eigen::Matrix<double, 6, 1> ja, jb;
    // wb x F = -Skew(F) wb; wa x R = -Skew(R) wa.
    jb.head<3>() = -sf.row(k).transpose() * w;
    jb.tail<3>().setZero();
    jb(3 + k) = w;
    ja.head<3>() = sr.row(k).transpose() * w;
    ja.tail<3>().setZero();
    ja(3 + k) = -w;
    eq.AddRow(ba, ja, bb, jb, rhs(k));
  }
}

// kUpdate: the poses changed. kSkipFew: too few matches, and the search was widened. kSkipSize:
// the system was too large. kSkip: the solver failed, or the energy rose while directions were
// used. kAbort: the user cancelled.
enum class IterationEnd { kUpdate, kSkipFew, kSkipSize, kSkip, kAbort };

struct RelaxState {
  // Mean point-to-plane energy of the last solved iteration. REAL_LARGE accepts whatever comes
  // next.
  double lastEnergy = REAL_LARGE;
  // Halved each time the energy rises while direction rows are used.
  double dirWeightRatio = 2.0;
  // Multiples of the squared base tolerance added to the search radius.
  int tolGrowth = 0;
  int maxIterationCount = 0;
  int itrCap = 0;

  // Too few pairs: widen the search distance and allow one more iteration. Clouds that never
  // meet keep doubling the growth, so it stops at the largest int instead of overflowing.
  void WidenSearch() {
    // Growth runs 0 → 1 → 3 → 7, and SolveIteration halves it on each call.
    tolGrowth = tolGrowth <= (std::numeric_limits<int>::max() - 1) / 2
                    ? 2 * tolGrowth + 1
                    : std::numeric_limits<int>::max();
    maxIterationCount = std::min(maxIterationCount + 1, itrCap);
  }
};

// Valid clouds, size guard, system, solve and pose update of one iteration.
IterationEnd SolveIteration(GlobalRegParms& p, CorrespondStore& store, RelationMatrix& relation,
                            int tryId, int iteration, int regEnergy,
                            std::vector<Matrix4x4>& savedTransforms, RelaxState& st,
                            BglAbort* abort) {
  const int n = static_cast<int>(p.pointCloudList->size());
  std::vector<Matrix4x4>& poses = *p.resultTransformList;
  const bool pointToPlane = regEnergy != 0 && p.attrDim < 1;

  // Each pair's matches count for both of its clouds.
  std::vector<long long> corrSum(n, 0);
  for (int k = 0; k < store.PairCount(); ++k) {
    const long long c = static_cast<long long>(store.refCoords[k].size());
    corrSum[store.pairIds[2 * k]] += c;
    corrSum[store.pairIds[2 * k + 1]] += c;
  }
  detail::DropMutualStrongPairs(store, p.sampleCount, relation);

  std::vector<int> blockIndex(n, -1);
  int validCount = 0;
  // A cloud gets a block only when its matches reach 10% of the sample count; for example, 1024
  // samples need 103. Blocks are numbered in cloud order.
  for (int c = 0; c < n; ++c)
    if (corrSum[c] * 100 >= static_cast<long long>(p.sampleCount) * 10)
      blockIndex[c] = validCount++;
  st.tolGrowth /= 2;

  auto skipFew = [&]() {
    st.WidenSearch();
    return IterationEnd::kSkipFew;
  };
  if (validCount == 0) return skipFew();
  auto bothValid = [&](int a, int b) { return blockIndex[a] >= 0 && blockIndex[b] >= 0; };

  long long correspondCount = 0;
  std::vector<int> pointPairs;  // store entries, ascending (ref, from) key
  for (int k = 0; k < store.PairCount(); ++k) {
    const int a = store.pairIds[2 * k], b = store.pairIds[2 * k + 1];
    if (!bothValid(a, b)) continue;
    correspondCount += static_cast<long long>(store.refCoords[k].size());
    pointPairs.push_back(k);
  }
  std::stable_sort(pointPairs.begin(), pointPairs.end(), [&](int x, int y) {
    return store.pairIds[2 * x] * n + store.pairIds[2 * x + 1] <
           store.pairIds[2 * y] * n + store.pairIds[2 * y + 1];
  });
  // Needs at least 5% of the samples per valid cloud in total; for example, 1024 samples and 4
  // valid clouds need 205.
  if (correspondCount * 100 < static_cast<long long>(p.sampleCount) * validCount * 5)
    return skipFew();

  // The size rule of the stored system decides skips and sample shrinking, although the
  // normal equations are accumulated directly.
  if (tryId == 0 && iteration < 2) {
    const double mainRows = pointToPlane ? static_cast<double>(correspondCount)
                                         : 3.0 * static_cast<double>(correspondCount);
    // For example, 5,000,000 point-to-point matches give 15,000,000 rows × 6 × 4 blocks =
    // 360,000,000, which is above 2^28, so the iteration is skipped. On iteration 1 the samples
    // are also shrunk.
    const double size = mainRows * 6.0 * validCount;
    const double limit = 268435456.0;  // 2^28
    if (size > limit) {
      if (iteration == 1) detail::ShrinkSamples(p, size);
      return IterationEnd::kSkipSize;
    }
  }

  // Feature and marker entries count only when at least two clouds carry them.
  int featureClouds = 0, markClouds = 0;
  for (int c = 0; c < n; ++c) {
    if (p.featureIndexList != nullptr && !p.featureIndexList->at(c).empty()) ++featureClouds;
    if (p.markList != nullptr && !p.markList->at(c).empty()) ++markClouds;
  }
  // Picks a family's entries whose two clouds both have blocks, sums their sizes into total, and
  // sorts them by pair key.
  auto validEntries = [&](const std::vector<int>& ids, const std::vector<std::vector<Vector3>>& r,
                          long long& total) {
    std::vector<int> keys;
    total = 0;
    for (int k = 0; k < static_cast<int>(ids.size() / 2); ++k) {
      if (!bothValid(ids[2 * k], ids[2 * k + 1])) continue;
      keys.push_back(k);
      total += static_cast<long long>(r[k].size());
    }
    std::stable_sort(keys.begin(), keys.end(), [&](int x, int y) {
      return ids[2 * x] * n + ids[2 * x + 1] < ids[2 * y] * n + ids[2 * y + 1];
    });
    return keys;
  };
  long long featureCorrespondCount = 0, markCorrespondCount = 0;
  std::vector<int> featureEntries, markEntries;
  if (featureClouds >= 2)
    featureEntries = validEntries(store.featurePairIds, store.featureRefCoords,
                                  featureCorrespondCount);
  if (markClouds >= 2)
    markEntries = validEntries(store.markPairIds, store.markRefCoords, markCorrespondCount);

  // Direction pairs: (cloud, direction in its own coordinates), in twos.
  std::vector<std::pair<int, Vector3>> dirPairs;
  // For each recorded pair of valid clouds, each direction of a is matched to the direction of b
  // closest to it in world coordinates, and the two are kept when within 5°. Both are stored in
  // their own cloud's coordinates and rotated again by the poses when their rows are built.
  if (p.dirList != nullptr && static_cast<int>(p.dirList->size()) == n) {
    const double cos5 = std::cos(5.0 * RIR_PI / 180.0);
    for (int k = 0; k < store.PairCount(); ++k) {
      const int a = store.pairIds[2 * k], b = store.pairIds[2 * k + 1];
      if (!bothValid(a, b)) continue;
      const std::vector<Vector3>& da = p.dirList->at(a);
      const std::vector<Vector3>& db = p.dirList->at(b);
      if (da.empty() || db.empty()) continue;
      for (const Vector3& u : da) {
        const Vector3 uw = poses[a].RotateVector(u);
        int bestId = -1;
        double bestDot = -REAL_LARGE;
        for (size_t j = 0; j < db.size(); ++j) {
          const double dot = uw * poses[b].RotateVector(db[j]);
          if (dot > bestDot) {
            bestDot = dot;
            bestId = static_cast<int>(j);
          }
        }
        if (bestId >= 0 && bestDot > cos5) {
          dirPairs.emplace_back(a, u);
          dirPairs.emplace_back(b, db[bestId]);
        }
      }
    }
  }

  // Groups of clouds connected by point rows.
  std::vector<std::pair<int, int>> groupPairs;
  // Only point entries join clouds into groups. Features, marks and directions do not.
  for (int k : pointPairs) groupPairs.emplace_back(store.pairIds[2 * k], store.pairIds[2 * k + 1]);
  const std::vector<std::vector<int>> groups = detail::ComputePointCloudGroups(groupPairs, n);

  // Rotations are linearised about the centre of the matched points, not the world origin:
  // far from the origin the rotation columns would dwarf the translation columns and the
  // pivot rule would drop the translations.
  Vector3 centre;
  {
    double count = 0;
    for (int k : pointPairs)
      for (const Vector3& r : store.refCoords[k]) {
        centre += r;
        count += 1;
      }
    if (count > 0) centre /= count;
  }
  NormalEquations eq(validCount);
  double sumW = 0, energy = 0;
  // A match's weight is divided by the number of pairs that matched the same from-sample. For
  // example, a sample matched in 3 reference clouds gives each match w/3, so the sample counts
  // once in total.
  for (int k : pointPairs) {
    const int a = store.pairIds[2 * k], b = store.pairIds[2 * k + 1];
    const int ba = blockIndex[a], bb = blockIndex[b];
    const std::vector<Vector3>& Rs = store.refCoords[k];
    const std::vector<Vector3>& Fs = store.fromCoords[k];
    const std::vector<double>& Ws = store.correspondWeights[k];
    const std::vector<int>& Ss = store.sampleIndices[k];
    const std::vector<int>& hits = store.sampleHitCounts[b];
    // Point-to-plane rows of a pair touch the same two blocks: sum them in fixed-size
    // matrices first (a and b differ, so the blocks never overlap).
    Eigen::Matrix<double, 12, 12> L;
    Eigen::Matrix<double, 12, 1> c;
    L.setZero();
    c.setZero();
    for (size_t j = 0; j < Rs.size(); ++j) {
      const int h = std::max(1, hits[Ss[j]]);
      const double w = Ws[j] / h;
      sumW += w;
      if (pointToPlane) {
        const Vector3& nrm = store.fromNormals[k][j];
        Eigen::Matrix<double, 12, 1> J;
        // From n·((wb×F+tb) − (wa×R+ta)) = n·(R−F): the coefficients are −(R×n) for wa, −n for ta,
        // F×n for wb and n for tb, all taken about the centre.
        const Vector3 fxn = (Fs[j] - centre).CrossProduct(nrm);
        const Vector3 rxn = (Rs[j] - centre).CrossProduct(nrm);
        J << -rxn.x, -rxn.y, -rxn.z, -nrm.x, -nrm.y, -nrm.z, fxn.x, fxn.y, fxn.z, nrm.x, nrm.y,
            nrm.z;
        J *= w;
        const double r = w * ((Rs[j] - Fs[j]) * nrm);
        L.noalias() += J * J.transpose();
        c.noalias() += J * r;
        energy += r * r;
      } else {
        AddPointRows(eq, ba, bb, Rs[j] - centre, Fs[j] - centre, w);
      }
    }
    if (pointToPlane && !Rs.empty()) eq.AddPair(ba, bb, L, c);
  }
  const double cc = static_cast<double>(correspondCount);
  // correspondCount is positive here because of the 5% check, so this mean weight is defined.
  const double geometryWeight = sumW / cc;
  if (pointToPlane) {
    const double meanEnergy = energy / cc;
    // When directions are used and the mean energy rises, the saved poses come back and the
    // direction weight is halved. lastEnergy is reset so the next iteration is accepted.
    if (!dirPairs.empty() && meanEnergy > st.lastEnergy) {
      poses = savedTransforms;
      st.dirWeightRatio *= 0.5;
      st.lastEnergy = REAL_LARGE;
      return IterationEnd::kSkip;
    }
    st.lastEnergy = meanEnergy;
  }
  // Feature rows get half the mean match weight.
  for (int k : featureEntries) {
    const int ba = blockIndex[store.featurePairIds[2 * k]];
    const int bb = blockIndex[store.featurePairIds[2 * k + 1]];
    for (size_t j = 0; j < store.featureRefCoords[k].size(); ++j)
      AddPointRows(eq, ba, bb, store.featureRefCoords[k][j] - centre,
                   store.featureFromCoords[k][j] - centre, 0.5 * geometryWeight);
  }
  if (!markEntries.empty()) {
    // Marks get 1% of the total match weight in all (geometryWeight·cc = sumW), shared out per
    // mark. For example, a sum of 500 over 50 mark matches gives 0.1 each. The 1e-15 avoids a
    // division by zero.
    const double mw = 0.01 * geometryWeight * cc / (markCorrespondCount + 1e-15);
    for (int k : markEntries) {
      const int ba = blockIndex[store.markPairIds[2 * k]];
      const int bb = blockIndex[store.markPairIds[2 * k + 1]];
      for (size_t j = 0; j < store.markRefCoords[k].size(); ++j)
        AddPointRows(eq, ba, bb, store.markRefCoords[k][j] - centre,
                     store.markFromCoords[k][j] - centre, mw);
    }
  }
  if (!dirPairs.empty()) {
    // The direction weight scales with the ratio, the total match weight and distanceTol, divided
    // by the cloud count. Each pair then adds 1/count for both of its clouds.
    const double dirWeight = st.dirWeightRatio * geometryWeight * p.distanceTol * cc /
                             (static_cast<double>(n) + 1e-15);
    std::vector<int> dirCount(n, 0);
    for (const auto& e : dirPairs) ++dirCount[e.first];
    for (size_t k = 0; k + 1 < dirPairs.size(); k += 2) {
      const int a = dirPairs[k].first, b = dirPairs[k + 1].first;
      const Vector3 u = poses[a].RotateVector(dirPairs[k].second);
      const Vector3 v = poses[b].RotateVector(dirPairs[k + 1].second);
      const double wd = dirWeight * (1.0 / dirCount[a] + 1.0 / dirCount[b]);
      // wa x u - wb x v = v - u, rotation columns only.
      const Eigen::Matrix3d su = Skew(u), sv = Skew(v);
      const Eigen::Vector3d rhs = E(v - u) * wd;
      for (int r = 0; r < 3; ++r) {
        Eigen::Matrix<double, 6, 1> ja, jb;
        ja.setZero();
        jb.setZero();
        ja.head<3>() = -su.row(r).transpose() * wd;
        jb.head<3>() = sv.row(r).transpose() * wd;
        eq.AddRow(blockIndex[a], ja, blockIndex[b], jb, rhs(r));
      }
    }
  }

  // Copies the dense sums into the solver's matrix and solves the normal equations directly. Abort
  // is checked after the factorisation and after the solve.
  GeneralMatrix normal(6 * validCount, 6 * validCount);
  for (int r = 0; r < 6 * validCount; ++r)
    for (int c = 0; c < 6 * validCount; ++c) normal.SetValue(r, c, eq.N()(r, c));
  std::vector<double> rhs(eq.C().data(), eq.C().data() + eq.C().size());
  std::vector<double> x;
  LeastSquareGeneralLDLSolver solver;
  if (solver.FactorizeNormal(normal) != 0) return IterationEnd::kSkip;
  if (abort != nullptr && abort->isCommandAbort()) return IterationEnd::kAbort;
  if (solver.SolveNormal(rhs, &x) != 0) return IterationEnd::kSkip;
  if (abort != nullptr && abort->isCommandAbort()) return IterationEnd::kAbort;

  // The increments were linearised about centre, so each one is applied as T(centre)·R·T(−centre).
  // Clouds without a block do not move.
  Matrix4x4 toCentre, fromCentre;
  toCentre.GenerateTranslation(centre);
  fromCentre.GenerateTranslation(-centre);
  std::vector<Matrix4x4> increment(n);
  for (int c = 0; c < n; ++c) {
    if (blockIndex[c] >= 0)
      increment[c] = toCentre * detail::IncrementFromParams(&x[6 * blockIndex[c]]) * fromCentre;
    else
      increment[c].InitIdentityTransform();
  }
  // Within each group the increments are taken relative to its first, lowest-numbered cloud, which
  // therefore keeps its pose while the rest of the group moves with it. A cloud alone in its group
  // does not move.
  for (const std::vector<int>& g : groups) {
    if (g.size() == 1) {
      increment[g[0]].InitIdentityTransform();
      continue;
    }
    const Matrix4x4 P = increment[g[0]].AffineInverse();
    for (int c : g) increment[c] = P * increment[c];
  }
  // The poses from before this update, restored when the next iteration diverges or raises the
  // energy.
  savedTransforms = poses;
  for (int c = 0; c < n; ++c) poses[c] = increment[c] * poses[c];
  return IterationEnd::kUpdate;
}

// Writes the transformed points of ids into buf, point s into slot rank[s] (slot s without
// ranks).
void FillBuffer(std::vector<double>& buf, const Matrix4x4& m, const IPointCloud* cloud,
                const std::vector<int>& ids, int count, const std::vector<int>* rank = nullptr) {
  // The buffer only grows, so a buffer kept from a larger sample count is reused.
  if (static_cast<int>(buf.size()) < 3 * count) buf.resize(3 * static_cast<size_t>(count));
  for (int s = 0; s < count; ++s) {
    const Vector3 q = m.TransformPoint(cloud->GetPointCoord(ids[s]));
    const int k = rank != nullptr ? (*rank)[s] : s;
    buf[3 * k] = q.x;
    buf[3 * k + 1] = q.y;
    buf[3 * k + 2] = q.z;
  }
}

// Query slots of a cloud's samples in Morton order of their coordinates: neighbouring
// queries then walk the same branches of the reference tree, which keeps it in cache. The
// results go back to their sample positions, so nothing but the speed depends on it.
std::vector<int> QueryRanks(const IPointCloud* cloud, const std::vector<int>& ids, int count) {
  std::vector<Vector3> pts(count);
  Vector3 lo(REAL_LARGE, REAL_LARGE, REAL_LARGE), hi(-REAL_LARGE, -REAL_LARGE, -REAL_LARGE);
  for (int s = 0; s < count; ++s) {
    pts[s] = cloud->GetPointCoord(ids[s]);
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], pts[s][a]);
      hi[a] = std::max(hi[a], pts[s][a]);
    }
  }
  double extent = 0;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, hi[a] - lo[a]);
  // Each axis is quantised to 10 bits over the largest extent. A zero extent gives every sample
  // code 0, and the stable sort then keeps sample order. Non-finite values map to 0.
  const double scale = extent > 0 ? 1023.0 / extent : 0.0;
  std::vector<uint32_t> code(count);
  for (int s = 0; s < count; ++s) {
    uint32_t c = 0;
    for (int a = 0; a < 3; ++a) {
      const double v = (pts[s][a] - lo[a]) * scale;
      const uint32_t q =
          std::isfinite(v) ? static_cast<uint32_t>(std::min(1023.0, std::max(0.0, v))) : 0u;
      c |= MortonSpread(q) << a;
    }
    code[s] = c;
  }
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return code[x] < code[y]; });
  std::vector<int> rank(count);
  // rank inverts the sorted order. For example, codes [5,1,3] give order [1,2,0] and rank [2,0,1].
  for (int k = 0; k < count; ++k) rank[order[k]] = k;
  return rank;
}

class DummyProgressScope {
 public:
  DummyProgressScope() { ApiProgress::Get()->MakeDummy(); }
  ~DummyProgressScope() { ApiProgress::Get()->MakeActive(); }
};

}  // namespace

// Runs the attribute tries first and then the plain ones. Each try repeats search, pruning,
// divergence test and solve until its iteration limit, and it ends early on divergence. A try
// whose final mean squared distance falls below distanceTol² ends all tries of its kind.
int RelaxGlobalRegistrate(GlobalRegParms& p, int maxTryCount, int maxIterationCount,
                          double maxDistTolCount, RegistratePointCloud::RegistrateEnergy regEnergy,
                          double regSpeed, BglAbort* abort) {
  const int n = static_cast<int>(p.pointCloudList->size());
  std::vector<Matrix4x4>& poses = *p.resultTransformList;
  int featureClouds = 0, markClouds = 0;
  for (int c = 0; c < n; ++c) {
    if (p.featureIndexList != nullptr && !p.featureIndexList->at(c).empty()) ++featureClouds;
    if (p.markList != nullptr && !p.markList->at(c).empty()) ++markClouds;
  }
  // Mark queries are built only when at least two clouds carry marks, and only for those clouds.
  std::vector<NNQuery> markQueries;
  if (markClouds >= 2) {
    markQueries.resize(n);
    for (int c = 0; c < n; ++c) {
      if (p.markList->at(c).empty()) continue;
      int res = markQueries[c].Init(p.markList->at(c), nullptr);
      if (res != 0) {
        RIR_LOG(1) << "RelaxGlobalRegistrate: markQuery Init failed " << res;
        return res;
      }
    }
  }
  // Starts from all pairs and removes those whose boxes are too far apart under the start poses.
  RelationMatrix relation = detail::FullRelations(n);
  int res = detail::CheckValidRelations(*p.pointCloudList, poses, p.distanceTol,
                                           maxDistTolCount, relation);
  if (res != 0) {
    RIR_LOG(1) << "RelaxGlobalRegistrate: CheckValidRelations failed " << res;
    return res;
  }
  std::vector<Matrix4x4> savedTransforms = poses;

  // Without two threads there is no pool, and each task runs on this thread.
  const int threadCount = std::max(1, GetThreadCount());
  std::unique_ptr<ThreadPool> pool;
  if (threadCount >= 2) {
    pool.reset(new ThreadPool);
    if (pool->Init(threadCount) < 1) {
      RIR_LOG(1) << "RelaxGlobalRegistrate: init thread init failed";
      return -3;
    }
  }

  const double baseTolSquare = p.distanceTol * p.distanceTol;
  const double initTolSquare = (p.distanceTol * maxDistTolCount) * (p.distanceTol * maxDistTolCount);
  // The mark search radius is distanceTol × markWeight.
  const double markTolSquare = (p.distanceTol * p.markWeight) * (p.distanceTol * p.markWeight);
  const double cosNormalAngle = std::cos(20.0 * RIR_PI / 180.0);
  RelaxState st;
  st.maxIterationCount = maxIterationCount;
  // WidenSearch can add iterations up to this cap; for example, 20 iterations allow 50.
  // st.maxIterationCount is not reset between tries, so the added iterations carry over.
  st.itrCap = 2 * maxIterationCount + 10;
  int maxAttrTryCount = p.maxAttrTryCount;
  const int totalTries = maxTryCount + maxAttrTryCount;
  // Progress runs from 0.3 to 1 over every planned iteration. The 0.1 keeps the denominator above
  // zero.
  const double progressStep = 0.7 / (totalTries * maxIterationCount + 0.1);
  if (totalTries <= 0 || (maxTryCount == 0 && maxAttrTryCount == 0)) return 0;
  double progress = 0.3;
  // Pruning happens once, on the first iteration that gets that far, and only for a positive
  // regSpeed.
  bool graphPruning = regSpeed > REAL_TOL;

  // One coordinate buffer per directed pair, key from * n + ref.
  std::map<long long, std::vector<double>> sampleBuffers, featureBuffers, markBuffers;
  // Per directed pair the last nearest points of its query slots, the next search's seeds.
  std::map<long long, std::vector<int>> seedBuffers;
  CorrespondStore store;
  std::mutex storeMutex;
  // Query slots per cloud, for the current sample count (the attribute search keeps the
  // sample order: its attribute lists follow it).
  std::vector<std::vector<int>> sampleRanks;
  int rankedSampleCount = -1;

  for (int tryId = 0; tryId < totalTries; ++tryId) {
    // Each try restarts from the widest tolerance with no growth.
    double tolBase = initTolSquare;
    st.tolGrowth = 0;
    double lastAvgDist = initTolSquare;
    double featureTolSquare = initTolSquare;
    const bool useAttr = maxAttrTryCount > 0;
    double finalValue = 0;
    bool diverged = false;
    for (int iteration = 0; iteration < st.maxIterationCount; ++iteration) {
      if (abort != nullptr && abort->isCommandAbort()) return -9;
      ApiProgress::Get()->SetLocalProgress(progress);
      // For example, a squared base of 1, tolBase 4 and growth 3 give a radius² of 7.
      const double distanceTolSquare = tolBase + st.tolGrowth * baseTolSquare;
      store.Reset(n, p.sampleCount);
      // Ranks are rebuilt whenever the sample count changes, for instance after ShrinkSamples. The
      // seeds are cleared because their slots no longer match.
      if (p.attrDim < 1 && rankedSampleCount != p.sampleCount) {
        sampleRanks.resize(n);
        for (int c = 0; c < n; ++c)
          sampleRanks[c] = QueryRanks(p.pointCloudList->at(c), p.sampleIdList[c], p.sampleCount);
        rankedSampleCount = p.sampleCount;
        seedBuffers.clear();
      }
      bool taskFailed = false;
      {
        DummyProgressScope dummy;
        // The tasks clear relation bits while they run: decide the searched pairs first.
        // The searches of one reference cloud come one after another, so its tree stays in
        // cache (the store is sorted by pair afterwards: the order changes nothing else).
        std::vector<std::pair<int, int>> searched;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            if (relation[j][i]) searched.emplace_back(i, j);
        for (const auto& ij : searched) {
          {
            const int i = ij.first, j = ij.second;
            const long long key = static_cast<long long>(i) * n + j;
            // Maps from-cloud coordinates into the reference cloud's own coordinates, in which its
            // tree was built.
            const Matrix4x4 M = poses[j].AffineInverse() * poses[i];
            std::vector<double>& buf = sampleBuffers[key];
            const std::vector<int>* rank = p.attrDim < 1 ? &sampleRanks[i] : nullptr;
            FillBuffer(buf, M, p.pointCloudList->at(i), p.sampleIdList[i], p.sampleCount, rank);
            FindCorrespondanceMT* task = new FindCorrespondanceMT;
            task->sampleRank = rank != nullptr ? rank->data() : nullptr;
            if (rank != nullptr) {
              // A directed pair's seeds start at -1 whenever their size does not match the sample
              // count.
              std::vector<int>& seeds = seedBuffers[key];
              if (static_cast<int>(seeds.size()) != p.sampleCount) seeds.assign(p.sampleCount, -1);
              task->seeds = seeds.data();
            }
            task->parms = &p;
            task->refQuery = p.infoList->at(j)->GetNNQuery();
            task->refId = j;
            task->fromId = i;
            task->fromSampleCoords = buf.data();
            task->distanceTolSquare = distanceTolSquare;
            task->baseTolSquare = baseTolSquare;
            task->refTransform = &poses[j];
            task->fromTransform = &poses[i];
            task->store = &store;
            task->storeMutex = &storeMutex;
            task->cosNormalAngle = &cosNormalAngle;
            task->relation = &relation;
            task->regEnergy = static_cast<int>(regEnergy);
            task->useAttr = useAttr;
            task->taskFailed = &taskFailed;
            // A pair gets either a feature search, when both clouds have feature samples, or a
            // mark search, never both.
            if (featureClouds >= 2 && !p.featureSampleIdList[i].empty() &&
                !p.featureSampleIdList[j].empty()) {
              std::vector<double>& fb = featureBuffers[key];
              const int fc = static_cast<int>(p.featureSampleIdList[i].size());
              FillBuffer(fb, M, p.pointCloudList->at(i), p.featureSampleIdList[i], fc);
              task->featureQuery = &p.featureQueryList[j];
              task->featureTolSquare = featureTolSquare;
              task->featureCount = fc;
              task->featureCoords = fb.data();
            } else if (markClouds >= 2 && !p.markList->at(i).empty() &&
                       !p.markList->at(j).empty()) {
              std::vector<double>& mb = markBuffers[key];
              const std::vector<Vector3>& marks = p.markList->at(i);
              mb.resize(3 * marks.size());
              for (size_t k = 0; k < marks.size(); ++k) {
                const Vector3 q = M.TransformPoint(marks[k]);
                mb[3 * k] = q.x;
                mb[3 * k + 1] = q.y;
                mb[3 * k + 2] = q.z;
              }
              task->markQuery = &markQueries[j];
              task->markTolSquare = markTolSquare;
              task->markCount = static_cast<int>(marks.size());
              task->markCoords = mb.data();
            }
            if (pool) {
              // A task that could not be queued is deleted and counts as a failed search.
              if (pool->InsertTask(task) != 0) {
                delete task;
                ScopedLock lock(storeMutex);
                taskFailed = true;
              }
            } else {
              task->Run();
              delete task;
            }
          }
        }
        // All tasks must finish before the store, relation or flag is read.
        if (pool) pool->WaitUntilAllDone();
      }
      if (abort != nullptr && abort->isCommandAbort()) return -9;
      if (taskFailed) {
        // A failed search would bias the system; treat the iteration as empty.
        RIR_LOG(1) << "RelaxGlobalRegistrate: FindCorrespondanceMT failed";
        store.Reset(n, p.sampleCount);
      }
      // The fixed order is needed before pruning and solving, since both walk the entries in
      // sequence.
      store.SortByPair(n);
      if (graphPruning) {
        detail::OptimiseGraph(store, regSpeed, relation, regEnergy != 0);
        graphPruning = false;
      }
      const bool empty = store.PairCount() == 0;
      const double cur = store.curAvgDist;
      // Next radius² is twice the current mean, clamped between the base and initial squares. For
      // example, with base 1 and initial 16, cur 3 gives 6, cur 0.2 gives 1 and cur 10 gives 16.
      const double newBase = std::min(initTolSquare, std::max(baseTolSquare, 2.0 * cur));
      featureTolSquare = newBase;
      // An empty iteration says nothing about divergence and keeps lastAvgDist.
      if (!empty && (cur > 2.0 * lastAvgDist ||
                     (lastAvgDist < baseTolSquare && cur > 1.01 * lastAvgDist))) {
        // Divergence means the mean squared distance more than doubled, or, once below the base
        // square, rose by over 1%. The saved poses come back and the try ends. The first try
        // records initTolSquare as its result.
        poses = savedTransforms;
        finalValue = tryId == 0 ? initTolSquare : lastAvgDist;
        diverged = true;
        progress = std::min(1.0, progress + progressStep);
        break;
      }
      long long total = 0;
      for (const auto& r : store.refCoords) total += static_cast<long long>(r.size());
      IterationEnd end;
      // Fewer than 5% of the samples per cloud overall widens the search without solving.
      if (total * 100 < static_cast<long long>(p.sampleCount) * 5 * n) {
        st.WidenSearch();
        end = IterationEnd::kSkipFew;
      } else {
        end = SolveIteration(p, store, relation, tryId, iteration, regEnergy, savedTransforms,
                             st, abort);
        if (end == IterationEnd::kAbort) return -9;
      }
      // A system that was too large restarts the try's tolerance from the widest value.
      if (end == IterationEnd::kSkipSize) {
        tolBase = initTolSquare;
        lastAvgDist = initTolSquare;
      } else {
        tolBase = newBase;
        if (!empty) lastAvgDist = cur;
      }
      progress = std::min(1.0, progress + progressStep);
    }
    // A result below distanceTol² ends every remaining try of the current kind. Otherwise one try
    // of that kind is used up. For example, 3 plain tries where the first converges leave none,
    // and the loop stops.
    const double v = diverged ? finalValue : lastAvgDist;
    if (v < baseTolSquare) {
      if (maxAttrTryCount > 0)
        maxAttrTryCount = 0;
      else
        maxTryCount = 0;
    } else {
      if (maxAttrTryCount > 0)
        --maxAttrTryCount;
      else if (maxTryCount > 0)
        --maxTryCount;
    }
    // The remaining attribute tries are written back into p.
    p.maxAttrTryCount = maxAttrTryCount;
    if (maxAttrTryCount == 0 && maxTryCount == 0) break;
  }
  return 0;
}

}  // namespace RIR
