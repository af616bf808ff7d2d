/*
 * Tests farthest-point uniform sampling and grid sampling on point lists. The uniform sampler
 * starts at a given index, then keeps taking the point whose squared distance to its nearest
 * chosen sample is largest, with the lowest position winning ties. The tests compare it with
 * brute-force passes, including subsets, far offsets and duplicates, and check how large requests
 * are split and how coincident points are dealt out. Grid sampling is compared with a reference
 * that hashes cell keys into buckets and walks buckets and cells in order, keeping in each cell
 * the point nearest its lower corner. Rejected inputs return -2 and log a line the tests look for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Points lie on the x axis in the given order, with index i at x = xs[i].
PointCloud Line(const std::vector<double>& xs) {
  PointCloud c;
  for (double x : xs) c.InsertPoint(Vector3(x, 0, 0));
  return c;
}

// Wraps a cloud in a point list; start and quality default to 0 and normal quality.
int Sample(const IPointCloud& cloud, int count, std::vector<int>& out, int start = 0,
           SampleQuality q = SAMPLE_QUALITY_NORMAL) {
  PointCloudPointList list(&cloud);
  return SamplePointCloud::UniformSample(&list, count, out, start, q);
}

}  // namespace

TEST(SampleUniform, SequentialPicksFarthestWithLowestPositionOnTies) {
  PointCloud c = Line({0, 10, 1, 9});
  std::vector<int> out;
  // From x = 0 the farthest point is x = 10. After that, x = 1 and x = 9 are both 1 from a sample,
  // and the tie goes to the lower position, 2.
  ASSERT_EQ(0, Sample(c, 3, out));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), out);
  // The start index chooses the first sample; a negative one counts as its magnitude.
  ASSERT_EQ(0, Sample(c, 2, out, -3));
  // From x = 9 (index 3) the farthest point is x = 0, index 0.
  EXPECT_EQ((std::vector<int>{3, 0}), out);
}

TEST(SampleUniform, EverySampleIsTheFarthestFromThoseBefore) {
  PointCloud c = cloudfix::Scattered(300, 7);
  std::vector<int> out;
  ASSERT_EQ(0, Sample(c, 150, out, 5));
  ASSERT_EQ(150u, out.size());
  EXPECT_EQ(5, out[0]);
  // dist[k] is the squared distance from point k to its nearest chosen sample, starting at
  // REAL_LARGE.
  std::vector<double> dist(300, REAL_LARGE);
  std::vector<char> chosen(300, 0);
  for (size_t j = 0; j < out.size(); ++j) {
    if (j > 0) {
      double best = -1;
      int expect = -1;
      for (int k = 0; k < 300; ++k) {
        // Strict > keeps the lowest index on ties, which is the rule the library must follow.
        if (!chosen[k] && dist[k] > best) {
          best = dist[k];
          expect = k;
        }
      }
      ASSERT_EQ(expect, out[j]) << "sample " << j;
    }
    chosen[out[j]] = 1;
    Vector3 p = c.GetPointCoord(out[j]);
    for (int k = 0; k < 300; ++k) dist[k] = std::min(dist[k], (c.GetPointCoord(k) - p).LengthSquared());
  }
}

// The block-pruned sampler must pick exactly what one full pass per sample picks, ties
// included: lattices give many equal distances, duplicates give zero ones, a far offset
// gives coarse rounding, and the subset is a scrambled part of the list.
TEST(SampleUniform, PrunedSamplerMatchesFullPassesIncludingTies) {
  // copies repeats each lattice point, which produces zero distances.
  auto lattice = [](int nx, int ny, int nz, double step, int copies) {
    PointCloud c;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          for (int k = 0; k < copies; ++k) c.InsertPoint(Vector3(x, y, z) * step);
    return c;
  };
  auto shifted = [](PointCloud c, const Vector3& offset) {
    PointCloud out;
    for (int i = 0; i < c.GetPointCount(); ++i) out.InsertPoint(c.GetPointCoord(i) + offset);
    return out;
  };
  PointCloud same;
  for (int i = 0; i < 90; ++i) same.InsertPoint(Vector3(-2, 5, 1));
  std::vector<double> line;
  // 37 and 170 are coprime, so x takes every value from 0 to 42.25 in steps of 0.25, in scrambled
  // order.
  for (int i = 0; i < 170; ++i) line.push_back(0.25 * ((i * 37) % 170));
  const struct {
    const char* name;
    PointCloud cloud;
  } cases[] = {
      {"lattice", lattice(9, 8, 3, 0.5, 1)},
      {"lattice with duplicates", lattice(6, 5, 2, 1.0, 3)},
      {"far from the origin", shifted(cloudfix::Scattered(400, 5), Vector3(1e6, -3e6, 2e5))},
      {"far lattice", shifted(lattice(7, 7, 2, 1e-3, 1), Vector3(5e5, 5e5, 0))},
      {"line", Line(line)},
      {"one point repeated", same},
      {"sphere", cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 500)},
  };
  for (const auto& c : cases) {
    PointCloudPointList list(&c.cloud);
    const int n = c.cloud.GetPointCount();
    // Every second position in a scrambled order, then all positions.
    std::vector<int> part;
    // (i * 7) % n can repeat, so sort and unique remove duplicates; the reverse then makes subset
    // positions run opposite to list indices.
    for (int i = 0; i < n; i += 2) part.push_back((i * 7) % n);
    std::sort(part.begin(), part.end());
    part.erase(std::unique(part.begin(), part.end()), part.end());
    std::reverse(part.begin(), part.end());
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    for (const std::vector<int>* subset : {&part, &all}) {
      const int m = static_cast<int>(subset->size());
      // 9 and 199 samples are asked for, each capped at the subset size.
      for (int s : {std::min(m, 9), std::min(m, 199)}) {
        // The start is a subset position: m = 100 gives 75.
        for (int start : {0, 3 * m / 4}) {
          SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(m) + " s=" +
                       std::to_string(s) + " start=" + std::to_string(start));
          std::vector<double> dist(m, REAL_LARGE);
          std::vector<int> expect;
          int p = start % m;
          while (true) {
            expect.push_back((*subset)[p]);
            // A chosen position is set to -1 so it can never again be the largest.
            dist[p] = -1;
            if (static_cast<int>(expect.size()) == s) break;
            const Vector3 q = list.GetPointCoord((*subset)[p]);
            double best = -1;
            p = -1;
            for (int k = 0; k < m; ++k) {
              const Vector3 v = list.GetPointCoord((*subset)[k]);
              const double dx = v.x - q.x, dy = v.y - q.y, dz = v.z - q.z;
              dist[k] = std::min(dist[k], dx * dx + dy * dy + dz * dz);
              // Strict > keeps the lowest subset position on ties. p only stays -1 once all are
              // chosen, and the size check ends the loop before that.
              if (dist[k] > best) {
                best = dist[k];
                p = k;
              }
            }
          }
          std::vector<int> out;
          // The library returns list indices, the same subset entries the reference pushes.
          ASSERT_EQ(0, UniformSampleSubpart(&list, *subset, s, out, start,
                                            SAMPLE_QUALITY_HIGH, false));
          EXPECT_EQ(expect, out);
        }
      }
    }
  }
}

TEST(SampleUniform, AllPointsAndIdenticalPoints) {
  PointCloud c = cloudfix::Scattered(50, 3);
  std::vector<int> out;
  // Asking for every point must return each one exactly once.
  ASSERT_EQ(0, Sample(c, 50, out));
  EXPECT_EQ(50u, std::set<int>(out.begin(), out.end()).size());

  PointCloud same;
  for (int i = 0; i < 5; ++i) same.InsertPoint(Vector3(1, 2, 3));
  // All distances are zero, so after start 2 the ties give ascending positions.
  ASSERT_EQ(0, Sample(same, 5, out, 2));
  EXPECT_EQ((std::vector<int>{2, 0, 1, 3, 4}), out);
}

TEST(SampleUniform, SplitOfCoincidentPointsDealsPositionsCyclically) {
  // 600 equal points, 300 samples: work 300 * 450 >= 100000 gives two parts, labelled k mod 2;
  // quotas 151 and 149, each sampled in ascending position order.
  PointCloud same;
  for (int i = 0; i < 600; ++i) same.InsertPoint(Vector3(1, 1, 1));
  std::vector<int> out;
  ASSERT_EQ(0, Sample(same, 300, out));
  std::vector<int> expect;
  // Even positions 0 to 300 come first, then odd positions 1 to 297.
  for (int i = 0; i < 151; ++i) expect.push_back(2 * i);
  for (int i = 0; i < 149; ++i) expect.push_back(2 * i + 1);
  EXPECT_EQ(expect, out);
}

TEST(SampleUniform, SplitAndPreSamplingGiveDistinctIndices) {
  // 6000 points and 1500 samples is large enough to reach the split and pre-sampling paths at both
  // qualities.
  PointCloud c = cloudfix::Scattered(6000, 11);
  std::vector<int> out;
  for (SampleQuality q : {SAMPLE_QUALITY_NORMAL, SAMPLE_QUALITY_HIGH}) {
    ASSERT_EQ(0, Sample(c, 1500, out, 0, q));
    ASSERT_EQ(1500u, out.size());
    EXPECT_EQ(1500u, std::set<int>(out.begin(), out.end()).size());
    for (int v : out) ASSERT_TRUE(v >= 0 && v < 6000);
  }
  // Quality 1 with fewer than 5 samples is one pass of the plain sampler.
  std::vector<int> q0, q1;
  ASSERT_EQ(0, Sample(c, 4, q0, 0, SAMPLE_QUALITY_NORMAL));
  ASSERT_EQ(0, Sample(c, 4, q1, 0, SAMPLE_QUALITY_HIGH));
  EXPECT_EQ(q0, q1);
}

TEST(SampleUniform, InvalidInputIsRejected) {
  PointCloud c = cloudfix::Scattered(10, 1);
  PointCloud empty;
  PointCloudPointList list(&c), emptyList(&empty);
  struct Case {
    const IPointList* list;
    int count;
    int quality;
    const char* line;
  } cases[] = {
      {nullptr, 1, 0, "SamplePointCloud::UniformSample input pointCloud is NULL"},
      {&emptyList, 1, 0, "SamplePointCloud::UniformSample pointCount < 1 || sampleCount > pointCount "},
      {&list, 11, 0, "SamplePointCloud::UniformSample pointCount < 1 || sampleCount > pointCount "},
      {&list, 0, 0, "SamplePointCloud::UniformSample pointCount < 1 || sampleCount > pointCount "},
      {&list, -1, 0, "SamplePointCloud::UniformSample pointCount < 1 || sampleCount > pointCount "},
      {&list, 3, 2, "SamplePointCloud::UniformSample: invalid quality parameter: 2"},
      {&list, 3, -1, "SamplePointCloud::UniformSample: invalid quality parameter: -1"},
  };
  for (const Case& k : cases) {
    LogCapture log;
    // Each rejected call starts from this sentinel.
    std::vector<int> out{42};
    EXPECT_EQ(-2, SamplePointCloud::UniformSample(k.list, k.count, out, 0,
                                                  static_cast<SampleQuality>(k.quality)))
        << k.line;
    EXPECT_TRUE(cloudfix::Contains(log.Text(), k.line)) << log.Text();
  }
}

// The grid sampler as the bucket table describes it: 2,560,000 buckets walked in index order,
// each an ordered map of cells. Kept sparse here; the output order is what matters.
static std::vector<int> ReferenceGridSample(const IPointCloud& c, double interval) {
  const int n = c.GetPointCount();
  Vector3 origin = c.GetPointCoord(0);
  for (int i = 1; i < n; ++i) {
    Vector3 p = c.GetPointCoord(i);
    for (int a = 0; a < 3; ++a) origin[a] = std::min(origin[a], p[a]);
  }
  // The origin is the per-axis minimum lowered by REAL_TOL, so the lowest point falls inside cell
  // 0 rather than on its edge.
  origin -= Vector3(REAL_TOL, REAL_TOL, REAL_TOL);
  std::map<uint64_t, std::map<TripleCoord<unsigned>, std::pair<int, double>>> table;
  for (int i = 0; i < n; ++i) {
    Vector3 t = (c.GetPointCoord(i) - origin) / interval;
    // t is not negative after the origin shift, so the cast truncates like a floor.
    int64_t cx = static_cast<int64_t>(t.x), cy = static_cast<int64_t>(t.y), cz = static_cast<int64_t>(t.z);
    TripleCoord<unsigned> key(static_cast<unsigned>(cx), static_cast<unsigned>(cy), static_cast<unsigned>(cz));
    // off is the squared distance from the point to its cell's lower corner, measured in cell
    // units.
    double off = (t - Vector3(cx, cy, cz)).LengthSquared();
    // The bucket mixes the three cell coordinates by multiplication and XOR, then takes the result
    // modulo 2,560,000.
    uint64_t b = ((uint64_t(key.x) * 73856093ull) ^ (uint64_t(key.y) * 19349669ull) ^
                  (uint64_t(key.z) * 83492791ull)) % 2560000ull;
    auto& bucket = table[b];
    auto it = bucket.find(key);
    if (it == bucket.end()) {
      bucket[key] = {i, off};
    } else if (off < it->second.second) {
      it->second = {i, off};
    }
  }
  std::vector<int> out;
  // std::map walks buckets in ascending order, and within each bucket walks cells in key order.
  for (auto& b : table) {
    for (auto& cell : b.second) out.push_back(cell.second.first);
  }
  return out;
}

TEST(SampleGrid, MatchesTheBucketWalkOrder) {
  for (double interval : {0.05, 0.3, 1.7}) {
    PointCloud c = cloudfix::Scattered(5000, 5);
    PointCloudPointList list(&c);
    std::vector<int> out;
    ASSERT_EQ(0, SamplePointCloud::GridSample(&list, interval, out));
    EXPECT_EQ(ReferenceGridSample(c, interval), out) << interval;
  }
  // Row-major frame-like points: runs of consecutive points share a cell, and a cell is met
  // again on later rows.
  PointCloud frame;
  for (int v = 0; v < 40; ++v) {
    for (int u = 0; u < 60; ++u) frame.InsertPoint(Vector3(u * 0.01, v * 0.01, 0.02 * std::sin(u * 0.3 + v * 0.2)));
  }
  for (double interval : {0.035, 0.05}) {
    PointCloudPointList list(&frame);
    std::vector<int> out;
    ASSERT_EQ(0, SamplePointCloud::GridSample(&list, interval, out));
    EXPECT_EQ(ReferenceGridSample(frame, interval), out) << interval;
  }
  // Cells 0 and 2,560,000 along x share bucket 0 and come in key order; cell 1 lies in bucket
  // 2,176,093 and comes last, whatever the point order.
  PointCloud c = Line({2560000.5, 1.5, 0.5});
  PointCloudPointList list(&c);
  std::vector<int> out;
  // The origin sits just below 0.5, so in input order the points fall in cells 2,560,000, 1 and 0.
  ASSERT_EQ(0, SamplePointCloud::GridSample(&list, 1.0, out));
  EXPECT_EQ((std::vector<int>{2, 0, 1}), out);
  EXPECT_EQ(ReferenceGridSample(c, 1.0), out);
}

TEST(SampleGrid, KeepsThePointNearestTheLowerCorner) {
  struct Case {
    std::vector<double> xs;
    double interval;
    std::vector<int> expect;
  } cases[] = {
      {{5}, 1.0, {0}},
      {{0, 0.7, 0.4}, 1.0, {0}},       // one cell: the point at the corner
      {{0.6, 0, 0.6}, 1.0, {1}},
      {{0, 3.5, 3.5, 3.2}, 1.0, {0, 3}},   // cells 0 and 3 lie in buckets 0 and 1,408,279
      {{2, 1, 1.9, 1}, 100.0, {1}},    // one cell larger than the extent: nearest the minimum
  };
  // In the case {0, 3.5, 3.5, 3.2}, cell 3 keeps x = 3.2 (offset 0.2 against 0.5). In the last
  // case everything is one cell, the two points at x = 1 tie, and the first of them, index 1,
  // stays.
  for (const Case& k : cases) {
    PointCloud c = Line(k.xs);
    PointCloudPointList list(&c);
    std::vector<int> out;
    ASSERT_EQ(0, SamplePointCloud::GridSample(&list, k.interval, out));
    EXPECT_EQ(k.expect, out);
  }
}

TEST(SampleGrid, InvalidIntervalEmptyListAndNonFinitePoints) {
  PointCloud c = Line({0, 1, 2});
  PointCloudPointList list(&c);
  std::vector<int> out{7};
  {
    LogCapture log;
    // An interval this small is rejected, and so is NaN.
    EXPECT_EQ(-2, SamplePointCloud::GridSample(&list, 1e-16, out));
    EXPECT_TRUE(cloudfix::Contains(log.Text(), "GridSample: invalid interval 1e-16"));
    EXPECT_EQ(-2, SamplePointCloud::GridSample(&list, std::nan(""), out));
    EXPECT_EQ(-2, SamplePointCloud::GridSample(nullptr, 1.0, out));
    EXPECT_TRUE(cloudfix::Contains(log.Text(), "GridSample: input pointList is NULL"));
  }
  PointCloud empty;
  PointCloudPointList emptyList(&empty);
  // An empty list succeeds and clears the output, which held 7.
  EXPECT_EQ(0, SamplePointCloud::GridSample(&emptyList, 1.0, out));
  EXPECT_TRUE(out.empty());

  // Non-finite points are left out and do not move the origin of the others.
  const double inf = std::numeric_limits<double>::infinity();
  PointCloud mixed;
  mixed.InsertPoint(Vector3(std::nan(""), 0, 0));
  mixed.InsertPoint(Vector3(0.2, 0.2, 0.2));
  mixed.InsertPoint(Vector3(-inf, 0, 0));
  mixed.InsertPoint(Vector3(1.3, 0.2, 0.2));
  mixed.InsertPoint(Vector3(0.1, 1e300, 0));
  mixed.InsertPoint(Vector3(0.1, 0.1, 0.1));
  PointCloudPointList mixedList(&mixed);
  // Point 4 is finite, but its cell (1e300 cells up) has no integer: it is left out as well.
  ASSERT_EQ(0, SamplePointCloud::GridSample(&mixedList, 1.0, out));
  // Point 5 wins the cell it shares with point 1 by being nearer the lower corner, and point 3,
  // 1.1 further along x, lies in a cell of its own.
  EXPECT_EQ((std::vector<int>{5, 3}), out);
}
