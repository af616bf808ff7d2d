/*
 * Checks NNQuery nearest-neighbour searches and the neighbour lists PointCloudInfo caches on top
 * of it, comparing results with brute-force answers from the nnfix helpers. Distances are squared
 * throughout: points 0.1 apart report 0.01. Results are ordered by distance with ties broken by
 * the lower id, missing entries are padded with id -1 and distance -1, radii are inclusive, and
 * answers must be identical for one and four threads as set by ThreadCountScope. Codes are -2 for
 * bad arguments, -5 when no tree or attributes exist yet, and -3 for an empty cloud given to
 * PointCloudInfo.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/ThreadCountScope.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

using ThreadCountGuard = testsupport::ThreadCountScope;

// FindKNN of every tree point against brute force, ids and distances exactly, ties by id.
void ExpectKnnMatchesBruteForce(const PointCloud& cloud, int k) {
  PointCloudPointList list(&cloud);
  NNQuery q;
  ASSERT_EQ(q.Init(&list, nullptr), 0);
  int n = cloud.GetPointCount();
  // Results are flat and row-major: entry j of point i sits at i * k + j.
  std::vector<int> ids(static_cast<size_t>(n) * k);
  std::vector<double> dists(ids.size());
  ASSERT_EQ(q.FindKNN(&list, nullptr, k, ids.data(), dists.data()), 0);
  std::vector<Vector3> tree = nnfix::Coords(cloud);
  std::vector<int> bi;
  std::vector<double> bd;
  for (int i = 0; i < n; ++i) {
    nnfix::BruteKnn(tree, tree[i], k, bi, bd);
    for (int j = 0; j < k; ++j) {
      ASSERT_EQ(ids[i * k + j], bi[j]) << "point " << i << " entry " << j;
      // Distances are compared exactly, so the tree must produce the same squared values as the
      // brute force.
      ASSERT_EQ(dists[i * k + j], bd[j]) << "point " << i << " entry " << j;
    }
  }
}

}  // namespace

TEST(NNQuery, KnnMatchesBruteForceWithTiesByLowestId) {
  // Lattice points share many equal distances, so these runs mostly test the tie order.
  ExpectKnnMatchesBruteForce(nnfix::Lattice(6), 9);
  ExpectKnnMatchesBruteForce(nnfix::Lattice(6), 27);
  ExpectKnnMatchesBruteForce(nnfix::Scattered(1500, 7), 16);
}

TEST(NNQuery, SelfFirstAndPadding) {
  PointCloud c = nnfix::Lattice(3);  // 27 points, then (1,1,1) twice and (0,0,0)
  PointCloudPointList list(&c);
  NNQuery q;
  ASSERT_EQ(q.Init(&list, nullptr), 0);
  int k = 4;
  std::vector<int> ids(c.GetPointCount() * k);
  std::vector<double> d(ids.size());
  ASSERT_EQ(q.FindKNN(&list, nullptr, k, ids.data(), d.data()), 0);
  for (int i = 0; i < 27; ++i) {
    // Each of the first 27 points, all distinct, finds itself first at distance 0.
    EXPECT_EQ(ids[i * k], i);
    EXPECT_EQ(d[i * k], 0.0);
  }
  // A duplicate finds the original (lower id) first, itself second, both at 0.
  EXPECT_EQ(ids[28 * k], 13);
  EXPECT_EQ(ids[28 * k + 1], 27);
  EXPECT_EQ(ids[28 * k + 2], 28);
  EXPECT_EQ(d[28 * k + 2], 0.0);

  // Fewer tree points than k: id -1, distance -1; either output may be left out.
  std::vector<Vector3> three = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  NNQuery small;
  ASSERT_EQ(small.Init(three, nullptr), 0);
  // From x = 2.9 the squared distances are 0.01 to point 2, 3.61 to point 1 and 8.41 to point 0,
  // hence 2, 1, 0 followed by two pads.
  const double at[3] = {2.9, 0, 0};
  int sid[5];
  double sd[5];
  ASSERT_EQ(small.FindKNN(at, 1, 5, sid, nullptr), 0);
  EXPECT_EQ(std::vector<int>(sid, sid + 5), (std::vector<int>{2, 1, 0, -1, -1}));
  ASSERT_EQ(small.FindKNN(at, 1, 5, nullptr, sd), 0);
  EXPECT_NEAR(sd[0], 0.01, 1e-12);
  EXPECT_EQ(sd[3], -1.0);
  EXPECT_EQ(sd[4], -1.0);
}

TEST(NNQuery, ResultCodes) {
  NNQuery q;
  const double p[3] = {0, 0, 0};
  int id;
  double d;
  std::vector<int> ids = {5};
  int count = 3;
  // Before any Init, searches and BuildTree answer -5; FindRadiusNN also empties the id vector,
  // which held 5.
  EXPECT_FALSE(q.HasTree());
  EXPECT_EQ(q.FindKNN(p, 1, 1, &id, &d), -5);
  EXPECT_EQ(q.BuildTree(), -5);
  EXPECT_EQ(q.FindRadiusNN(0, 0, 0, 1, ids, nullptr), -5);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(q.ComputeRadiusNNSize(0, 0, 0, 1, count), -5);
  EXPECT_EQ(q.Init(static_cast<const IPointList*>(nullptr), nullptr), -2);
  PointCloud empty;
  PointCloudPointList emptyList(&empty);
  EXPECT_EQ(q.Init(&emptyList, nullptr), -2);
  EXPECT_EQ(q.Init(std::vector<Vector3>(), nullptr), -2);
  // Zero points, or a null array with a count, are rejected like the empty list and vector above.
  EXPECT_EQ(q.Init(p, 0, 3), -2);
  EXPECT_EQ(q.Init(static_cast<const double*>(nullptr), 1, 3), -2);

  ASSERT_EQ(q.Init(p, 1, 3), 0);
  // A tree built ahead answers as one built by the first search.
  EXPECT_EQ(q.BuildTree(), 0);
  EXPECT_EQ(q.BuildTree(), 0);
  ASSERT_EQ(q.FindKNN(p, 1, 1, &id, &d), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(q.FindKNN(static_cast<const double*>(nullptr), 1, 1, &id, &d), -2);
  EXPECT_EQ(q.FindKNN(p, 1, 1, nullptr, nullptr), -2);
  // k must be positive, while a call with zero query points returns 0.
  EXPECT_EQ(q.FindKNN(p, 1, 0, &id, &d), -2);
  // A negative or NaN squared radius is rejected.
  EXPECT_EQ(q.FindRadiusNN(0, 0, 0, -1, ids, nullptr), -2);
  EXPECT_EQ(q.FindRadiusNN(0, 0, 0, std::nan(""), ids, nullptr), -2);
  EXPECT_EQ(q.FindKNN(p, 0, 1, &id, &d), 0);
  // Clear drops the tree, so searches return -5 again.
  q.Clear();
  EXPECT_EQ(q.FindKNN(p, 1, 1, &id, &d), -5);

  // Empty queries may live in a vector and be moved around.
  std::vector<NNQuery> list(3);
  ASSERT_EQ(list[1].Init(p, 1, 3), 0);
  // Growing the vector relocates the elements; the initialised query keeps its tree and the others
  // stay empty.
  list.resize(10);
  EXPECT_TRUE(list[1].HasTree());
  EXPECT_FALSE(list[0].HasTree());
}

TEST(NNQuery, RadiusIsInclusive) {
  PointCloud c = nnfix::Lattice(5);
  PointCloudPointList list(&c);
  NNQuery q;
  ASSERT_EQ(q.Init(&list, nullptr), 0);
  std::vector<Vector3> tree = nnfix::Coords(c);
  std::vector<int> ids;
  std::vector<double> d;
  // Radii that land exactly on lattice distances (1, 2, 3, 4) and between them.
  for (double r2 : {0.0, 1.0, 2.0, 2.5, 3.0, 4.0}) {
    for (int i : {0, 31, 62, 124, 126}) {
      Vector3 p = tree[i];
      ASSERT_EQ(q.FindRadiusNN(p.x, p.y, p.z, r2, ids, &d), 0);
      std::vector<int> expect;
      // Brute force keeps squared distance <= r2, so the tree must include points lying exactly on
      // the radius.
      for (size_t j = 0; j < tree.size(); ++j) {
        if (nnfix::SqDist(p, tree[j]) <= r2) expect.push_back(static_cast<int>(j));
      }
      // The test does not rely on id order: each distance is checked against its own id, and the
      // ids are sorted before comparing.
      ASSERT_EQ(ids.size(), d.size());
      for (size_t j = 0; j < ids.size(); ++j) EXPECT_EQ(d[j], nnfix::SqDist(p, tree[ids[j]]));
      std::vector<int> got = ids;
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expect) << "r2 " << r2 << " point " << i;
      int count = -1;
      // The count-only call must agree with the size of the list.
      ASSERT_EQ(q.ComputeRadiusNNSize(p.x, p.y, p.z, r2, count), 0);
      EXPECT_EQ(count, static_cast<int>(expect.size()));
    }
  }
  // Radius 0 finds the point and its exact duplicates (1,1,1) = id 31, 125, 126.
  ASSERT_EQ(q.FindRadiusNN(1, 1, 1, 0, ids, nullptr), 0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{31, 125, 126}));
  // Radii that fall exactly on a non-representable distance (0.1 apart) still include it.
  NNQuery pair;
  std::vector<Vector3> two = {{0.1, 0.2, 0.3}, {0.2, 0.3, 0.1}};
  ASSERT_EQ(pair.Init(two, nullptr), 0);
  // exact is the squared distance as computed in double; it must include the second point and the
  // next smaller double must not, so the tree compares that same rounded value.
  double exact = nnfix::SqDist(two[0], two[1]);
  ASSERT_EQ(pair.FindRadiusNN(0.1, 0.2, 0.3, exact, ids, nullptr), 0);
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_EQ(pair.FindRadiusNN(0.1, 0.2, 0.3, std::nextafter(exact, 0.0), ids, nullptr), 0);
  EXPECT_EQ(ids.size(), 1u);
}

TEST(NNQuery, TransformsAndInputForms) {
  std::vector<Vector3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  Matrix4x4 shift;
  // The translation moves the tree points by +10 in x, so point 1 sits at (11, 0, 0), 0.1 from the
  // query at 10.9.
  shift.GenerateTranslation(Vector3(10, 0, 0));
  NNQuery q;
  ASSERT_EQ(q.Init(pts, &shift), 0);
  EXPECT_EQ(q.GetPointCount(), 4);
  int id = -2;
  double d = -2;
  const double at[3] = {10.9, 0, 0};
  ASSERT_EQ(q.FindKNN(at, 1, 1, &id, &d), 0);
  EXPECT_EQ(id, 1);
  EXPECT_NEAR(d, 0.01, 1e-12);

  // Queries through a list view with its own transform.
  PointCloud c;
  c.InsertPoint(Vector3(0, 2.1, 0));
  PointCloudPointList list(&c);
  // The list point (0, 2.1, 0) is shifted by the same matrix to (10, 2.1, 0), nearest to point 2
  // at (10, 2, 0).
  ASSERT_EQ(q.FindKNN(&list, &shift, 1, &id, &d), 0);
  EXPECT_EQ(id, 2);
  // A view over a cloud and the same points as a raw array give the same tree.
  std::vector<double> raw = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  NNQuery r;
  // Four points of dimension 3; without a transform the same list query again finds point 2.
  ASSERT_EQ(r.Init(raw.data(), 4, 3), 0);
  ASSERT_EQ(r.FindKNN(&list, nullptr, 1, &id, &d), 0);
  EXPECT_EQ(id, 2);
  EXPECT_NEAR(d, 0.01, 1e-6);  // the cloud stores 2.1 in single precision
}

TEST(NNQuery, DescriptorTreesOfAnyDimension) {
  const int dim = 22, n = 300;
  RirRand rand(3);
  std::vector<double> desc(n * dim);
  for (double& v : desc) v = rand.GetRand() % 7;  // small integers: plenty of ties
  NNQuery q;
  ASSERT_EQ(q.Init(desc.data(), n, dim), 0);
  EXPECT_EQ(q.GetDimension(), dim);
  const int k = 5;
  std::vector<int> ids(n * k);
  std::vector<double> d(n * k);
  ASSERT_EQ(q.FindKNN(desc.data(), n, k, ids.data(), d.data()), 0);
  for (int i = 0; i < n; i += 17) {
    // Sorting (distance, id) pairs orders ties by the lower id, the rule the tree must follow;
    // every 17th point is checked.
    std::vector<std::pair<double, int>> all;
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int c = 0; c < dim; ++c) {
        double diff = desc[i * dim + c] - desc[j * dim + c];
        s += diff * diff;
      }
      all.push_back({s, j});
    }
    std::sort(all.begin(), all.end());
    for (int j = 0; j < k; ++j) {
      EXPECT_EQ(ids[i * k + j], all[j].second);
      EXPECT_EQ(d[i * k + j], all[j].first);
    }
  }
  std::vector<int> found;
  // The first descriptor as query with radius 0 must find at least itself, id 0.
  ASSERT_EQ(q.FindRadiusNN(desc.data(), 0.0, found, nullptr), 0);
  EXPECT_NE(std::find(found.begin(), found.end(), 0), found.end());
  EXPECT_EQ(q.FindRadiusNN(0, 0, 0, 1.0, found, nullptr), -2);  // three values for 22 dims
}

TEST(NNQuery, AttributeSearchPicksFewestDifferingBits) {
  std::vector<Vector3> pts = {{0, 0, 0}, {0.5, 0, 0}, {0.9, 0, 0}, {5, 0, 0}};
  NNQuery q;
  ASSERT_EQ(q.Init(pts, nullptr), 0);
  const double qp[6] = {0, 0, 0, 10, 0, 0};
  // Two ints per query, matching the count 2 given to AddBinAttrs; both queries carry 0x0F and 0.
  const int qa[4] = {0x0F, 0, 0x0F, 0};
  int id[2];
  double d[2];
  int bits[2];
  EXPECT_EQ(q.FindRadius1NNAttr(qp, 2, qa, 1.0, id, d, bits), -5);  // no attributes yet
  // Differing bits against (0x0F, 0): a0 has 4, a1 has 2 (one in each int), a2 has 1, a3 none.
  int a0[2] = {0x00, 0}, a1[2] = {0x0E, 1}, a2[2] = {0x07, 0}, a3[2] = {0x0F, 0};
  int* attrs[4] = {a0, a1, a2, a3};
  EXPECT_EQ(q.AddBinAttrs(nullptr, 2), -2);
  ASSERT_EQ(q.AddBinAttrs(attrs, 2), 0);
  ASSERT_EQ(q.FindRadius1NNAttr(qp, 2, qa, 1.0, id, d, bits), 0);
  // Within radius 1 of the origin: points 0 (4 bits), 1 (2 bits), 2 (1 bit); point 3 is
  // outside although it matches exactly.
  EXPECT_EQ(id[0], 2);
  EXPECT_NEAR(d[0], 0.81, 1e-12);
  EXPECT_EQ(bits[0], 1);
  // The second query at (10, 0, 0) has point 3 at squared distance 25, outside radius 1, so it
  // gets -1 and -1.
  EXPECT_EQ(id[1], -1);
  EXPECT_EQ(d[1], -1.0);
  // Inclusive radius: 0.81 exactly still reaches point 2.
  ASSERT_EQ(q.FindRadius1NNAttr(qp, 1, qa, 0.9 * 0.9, id, d, nullptr), 0);
  EXPECT_EQ(id[0], 2);
  NNQuery empty;
  // Without a tree, attributes cannot be added.
  EXPECT_EQ(empty.AddBinAttrs(attrs, 2), -5);
}

TEST(NNQuery, BatchedQueriesGiveTheSameResultsOnAnyThreadCount) {
  PointCloud c = nnfix::Scattered(3000, 11);
  PointCloudPointList list(&c);
  NNQuery q;
  ASSERT_EQ(q.Init(&list, nullptr), 0);
  const int k = 8;
  std::vector<int> one(3000 * k), many(3000 * k);
  std::vector<double> d1(one.size()), dm(one.size());
  {
    // The guard sets the thread count only for its block; the two runs must be bit-identical.
    ThreadCountGuard g(1);
    ASSERT_EQ(q.FindKNN(&list, nullptr, k, one.data(), d1.data()), 0);
  }
  {
    ThreadCountGuard g(4);
    ASSERT_EQ(q.FindKNN(&list, nullptr, k, many.data(), dm.data()), 0);
  }
  EXPECT_EQ(one, many);
  EXPECT_EQ(d1, dm);
}

TEST(PointCloudInfo, CachedNeighboursMatchTheTree) {
  LogCapture log;
  PointCloudInfo info;
  EXPECT_EQ(info.GetNNQuery(), nullptr);
  EXPECT_EQ(info.InitNNQuery(nullptr, 4), -2);
  EXPECT_EQ(log.Text(), "PointCloudInfo::InitNNQuery pointList is NULL\n");
  const int* ids = nullptr;
  const double* d = nullptr;
  EXPECT_EQ(info.GetNeighbor(0, 1, &ids, &d, nullptr), -5);
  PointCloud empty;
  PointCloudPointList emptyList(&empty);
  // An empty list gives -3 here, unlike the -2 of NNQuery::Init.
  EXPECT_EQ(info.InitNNQuery(&emptyList, 4), -3);

  PointCloud c = nnfix::Lattice(4);
  PointCloudPointList list(&c);
  std::vector<Vector3> tree = nnfix::Coords(c);
  // The k passed here is the largest neighbour count GetNeighbor and ComputeNeighbors accept, 9
  // here.
  ASSERT_EQ(info.InitNNQuery(&list, 9), 0);
  ASSERT_NE(info.GetNNQuery(), nullptr);
  EXPECT_EQ(info.GetNeighborCount(), 9);
  std::vector<int> listed = {5, 5, 63};
  // Only points 5 and 63 are listed, 5 twice; the loop below still reads all 67 points, passing
  // the list with each read.
  ASSERT_EQ(info.ComputeNeighbors(9, &list, &listed), 0);
  std::vector<int> bi;
  std::vector<double> bd;
  for (int i = 0; i < c.GetPointCount(); ++i) {
    ASSERT_EQ(info.GetNeighbor(i, 9, &ids, &d, &list), 0);
    nnfix::BruteKnn(tree, tree[i], 9, bi, bd);
    EXPECT_EQ(std::vector<int>(ids, ids + 9), bi);
    EXPECT_EQ(std::vector<double>(d, d + 9), bd);
  }
  // A smaller k reads the prefix of the same storage; cached reads need no list.
  const int* again = nullptr;
  ASSERT_EQ(info.GetNeighbor(5, 3, &again, nullptr, nullptr), 0);
  ASSERT_EQ(info.GetNeighbor(5, 9, &ids, nullptr, nullptr), 0);
  EXPECT_EQ(again, ids);
  EXPECT_EQ(ids[0], 5);
  // A k above the 9 set at InitNNQuery fails, as does id 67, one past the last of the 67 points.
  EXPECT_EQ(info.GetNeighbor(5, 10, &ids, nullptr, &list), -2);
  EXPECT_EQ(info.GetNeighbor(64 + 3, 1, &ids, nullptr, &list), -2);
  EXPECT_EQ(info.ComputeNeighbors(10, &list, nullptr), -2);

  // A larger k drops the lists and computes them again with more entries.
  ASSERT_EQ(info.InitNNQuery(&list, 70), 0);
  ASSERT_EQ(info.ComputeNeighbors(70, &list, nullptr), 0);
  ASSERT_EQ(info.GetNeighbor(0, 70, &ids, &d, nullptr), 0);
  nnfix::BruteKnn(tree, tree[0], 70, bi, bd);
  EXPECT_EQ(std::vector<int>(ids, ids + 70), bi);  // 67 points: three entries of -1
  EXPECT_EQ(ids[69], -1);
  EXPECT_EQ(d[69], -1.0);
  // Point 3 is its own first neighbour at distance 0.
  ASSERT_EQ(info.GetNeighbor(3, 1, &ids, &d, nullptr), 0);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(d[0], 0.0);

  // Clear removes the query and its lists; reads then fail with -5 even when a list is given.
  info.Clear();
  EXPECT_EQ(info.GetNNQuery(), nullptr);
  EXPECT_EQ(info.GetNeighbor(0, 1, &ids, &d, &list), -5);
}

TEST(PointCloudInfo, ReuseForAnotherCloudKeepsTheTreeAndWarns) {
  PointCloud c = nnfix::Lattice(3);
  PointCloudPointList list(&c);
  PointCloudInfo info;
  ASSERT_EQ(info.InitNNQuery(&list, 4), 0);
  NNQuery* tree = info.GetNNQuery();
  {
    // A fresh view, and points moved between passes (as smoothing does): no line, and the
    // lists still come from the tree built for the old positions.
    LogCapture log;
    // Point 0 moves from the origin to (0.25, 0, 0) while the tree still holds it at the origin,
    // so its distance to itself becomes 0.25 squared, 0.0625.
    c.SetPointCoord(0, Vector3(0.25, 0, 0));
    PointCloudPointList sameCloudNewView(&c);
    ASSERT_EQ(info.InitNNQuery(&sameCloudNewView, 4), 0);
    EXPECT_EQ(log.Text(), "");
    const int* ids = nullptr;
    const double* d = nullptr;
    ASSERT_EQ(info.GetNeighbor(0, 2, &ids, &d, &list), 0);
    EXPECT_EQ(ids[0], 0);
    EXPECT_DOUBLE_EQ(d[0], 0.0625);
  }
  PointCloud other = nnfix::Lattice(2);
  PointCloudPointList otherList(&other);
  LogCapture log;
  // Lattice(2) has 11 points against the 30 of the tree; the call returns 0, logs the warning and
  // keeps the same NNQuery.
  ASSERT_EQ(info.InitNNQuery(&otherList, 4), 0);
  EXPECT_EQ(info.GetNNQuery(), tree);  // a present tree is kept
  EXPECT_EQ(log.Text(),
            "PointCloudInfo::InitNNQuery warning: the kd-tree was built for other points (30 "
            "points), now used with 11 points; neighbours may be wrong\n");
  // Answers still come from the first cloud's tree.
  const int* ids = nullptr;
  ASSERT_EQ(info.GetNeighbor(7, 1, &ids, nullptr, &otherList), 0);
  EXPECT_EQ(ids[0], 13);  // (1, 1, 1): point 7 here, point 13 of the 3 x 3 x 3 lattice
}

TEST(PointCloudInfo, ComputeNeighborsIsTheSameOnAnyThreadCount) {
  PointCloud c = nnfix::Scattered(4000, 5);
  PointCloudPointList list(&c);
  PointCloudInfo one, many;
  {
    ThreadCountGuard g(1);
    ASSERT_EQ(one.InitNNQuery(&list, 16), 0);
    ASSERT_EQ(one.ComputeNeighbors(16, &list, nullptr), 0);
  }
  {
    ThreadCountGuard g(4);
    ASSERT_EQ(many.InitNNQuery(&list, 16), 0);
    ASSERT_EQ(many.ComputeNeighbors(16, &list, nullptr), 0);
  }
  // Each point's 16 ids and distances must agree exactly between one and four threads, and each
  // list starts with the point itself.
  for (int i = 0; i < 4000; ++i) {
    const int *a, *b;
    const double *da, *db;
    ASSERT_EQ(one.GetNeighbor(i, 16, &a, &da, nullptr), 0);
    ASSERT_EQ(many.GetNeighbor(i, 16, &b, &db, nullptr), 0);
    ASSERT_EQ(std::vector<int>(a, a + 16), std::vector<int>(b, b + 16));
    ASSERT_EQ(std::vector<double>(da, da + 16), std::vector<double>(db, db + 16));
    ASSERT_EQ(a[0], i);
  }
}
