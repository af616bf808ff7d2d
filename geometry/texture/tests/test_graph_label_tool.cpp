/*
 * Checks that GraphLabelTool minimises a sum of per-node label costs and pair terms on tiny random
 * problems, comparing its result with an exhaustive search, and then checks its error codes and
 * call order. A tool is used as Init, then AddNodeWeight and AddPairWeight, then InitLable with a
 * starting labelling, then Optimise, with GetEnergy and GetLabels reading the result. A label with
 * no node weight is forbidden for that node, so forbidden costs are never passed to the tool.
 * Error -2 marks bad arguments and -5 a call made too early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geometry/texture/GraphLabelTool.h"

using namespace RIR;

namespace {

struct Problem {
  int nodes = 0, labels = 0;
  std::vector<std::vector<double>> cost;  // < 0: forbidden
  struct Term {
    // The term adds w only when node p has label l and node q has label m.
    int p, q, l, m;
    double w;
  };
  std::vector<Term> terms;

  double Energy(const std::vector<int>& x) const {
    double e = 0;
    for (int n = 0; n < nodes; ++n) e += cost[n][x[n]];
    for (const Term& t : terms)
      if (x[t.p] == t.l && x[t.q] == t.m) e += t.w;
    return e;
  }
  bool Allowed(const std::vector<int>& x) const {
    for (int n = 0; n < nodes; ++n)
      if (cost[n][x[n]] < 0) return false;
    return true;
  }
  // Enumerates every labelling like an odometer, with x[0] as the fastest digit; six nodes and
  // three labels give 729 labellings.
  double BruteForceMinimum() const {
    std::vector<int> x(nodes, 0);
    double best = std::numeric_limits<double>::infinity();
    while (true) {
      if (Allowed(x)) best = std::min(best, Energy(x));
      int k = 0;
      while (k < nodes && ++x[k] == labels) x[k++] = 0;
      if (k == nodes) break;
    }
    return best;
  }
};

Problem RandomProblem(std::mt19937& rng, int labels) {
  Problem pr;
  pr.nodes = std::uniform_int_distribution<int>(1, 6)(rng);
  pr.labels = labels;
  std::uniform_real_distribution<double> u(0, 1);
  pr.cost.assign(pr.nodes, std::vector<double>(labels));
  for (auto& row : pr.cost) {
    // Each cost is forbidden with probability 0.2, otherwise an integer from 0 to 9, so sums
    // compare exactly.
    for (double& c : row) c = u(rng) < 0.2 ? -1.0 : std::floor(10 * u(rng));
    // Ensures label 0 or 1 is allowed, so FirstAllowed always finds a label for each node.
    if (row[0] < 0 && row[1] < 0) row[std::uniform_int_distribution<int>(0, 1)(rng)] = 1.0;
  }
  for (int p = 0; p < pr.nodes; ++p)
    for (int q = p + 1; q < pr.nodes; ++q) {
      if (u(rng) < 0.4) continue;
      for (int l = 0; l < labels; ++l)
        for (int m = 0; m < labels; ++m)
          if (l != m && u(rng) < 0.7) pr.terms.push_back({p, q, l, m, std::floor(8 * u(rng))});
    }
  return pr;
}

// Scanning labels downward leaves each node on its lowest allowed label.
std::vector<int> FirstAllowed(const Problem& pr) {
  std::vector<int> x(pr.nodes);
  for (int n = 0; n < pr.nodes; ++n)
    for (int l = pr.labels - 1; l >= 0; --l)
      if (pr.cost[n][l] >= 0) x[n] = l;
  return x;
}

}  // namespace

// Against brute force on many tiny problems: the energy never rises, labels stay allowed,
// with two labels one swap pass reaches the optimum; the tool's energy matches the definition.
TEST(GraphLabelTool, AgainstBruteForce) {
  // A fixed seed makes the 400 problems the same on every run.
  std::mt19937 rng(7);
  int reachedWithThree = 0, problems = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const int labels = iter % 2 == 0 ? 2 : 3;
    Problem pr = RandomProblem(rng, labels);
    GraphLabelTool tool;
    ASSERT_EQ(tool.Init(pr.nodes, labels), 0);
    for (int n = 0; n < pr.nodes; ++n)
      for (int l = 0; l < labels; ++l)
        if (pr.cost[n][l] >= 0) {
          ASSERT_EQ(tool.AddNodeWeight(n, l, pr.cost[n][l]), 0);
        }
    // Half of the terms given as (q, p, m, l): the same term.
    for (size_t k = 0; k < pr.terms.size(); ++k) {
      const auto& t = pr.terms[k];
      int code = k % 2 ? tool.AddPairWeight(t.q, t.p, t.m, t.l, t.w)
                       : tool.AddPairWeight(t.p, t.q, t.l, t.m, t.w);
      ASSERT_EQ(code, 0);
    }
    std::vector<int> start = FirstAllowed(pr);
    ASSERT_EQ(tool.InitLable(start), 0);
    const double e0 = pr.Energy(start);
    EXPECT_DOUBLE_EQ(tool.GetEnergy(), e0);
    // One pass for two labels and ten for three.
    ASSERT_EQ(tool.Optimise(labels == 2 ? 1 : 10), 0);
    std::vector<int> out;
    ASSERT_EQ(tool.GetLabels(out), 0);
    ASSERT_TRUE(pr.Allowed(out)) << "problem " << iter;
    const double e1 = pr.Energy(out);
    EXPECT_LE(e1, e0);
    EXPECT_DOUBLE_EQ(tool.GetEnergy(), e1);
    const double best = pr.BruteForceMinimum();
    if (labels == 2) {
      EXPECT_DOUBLE_EQ(e1, best) << "problem " << iter;
    } else {
      ++problems;
      if (e1 == best) ++reachedWithThree;
    }
  }
  // Swaps are a local method with three labels, but mostly reach the optimum.
  EXPECT_GT(reachedWithThree, problems * 3 / 4);
}

TEST(GraphLabelTool, BadInputAndCallOrder) {
  GraphLabelTool tool;
  // Zero nodes and a single label are both rejected.
  EXPECT_EQ(tool.Init(0, 3), -2);
  EXPECT_EQ(tool.Init(3, 1), -2);
  std::vector<int> labels;
  EXPECT_EQ(tool.GetLabels(labels), -5);
  ASSERT_EQ(tool.Init(3, 3), 0);
  const double nan = std::nan("");
  EXPECT_EQ(tool.AddNodeWeight(3, 0, 1), -2);
  EXPECT_EQ(tool.AddNodeWeight(0, 3, 1), -2);
  EXPECT_EQ(tool.AddNodeWeight(0, 0, -1), -2);
  EXPECT_EQ(tool.AddNodeWeight(0, 0, nan), -2);
  EXPECT_EQ(tool.AddPairWeight(0, 0, 0, 1, 1), -2);
  EXPECT_EQ(tool.AddPairWeight(0, 1, 1, 1, 1), -2);
  EXPECT_EQ(tool.AddPairWeight(0, 3, 0, 1, 1), -2);
  EXPECT_EQ(tool.AddPairWeight(0, 1, 0, 1, -0.5), -2);
  EXPECT_EQ(tool.AddPairWeight(0, 1, 0, 1, INFINITY), -2);
  EXPECT_EQ(tool.Optimise(1), -5);
  for (int n = 0; n < 3; ++n) ASSERT_EQ(tool.AddNodeWeight(n, 1, 2.0), 0);
  // Energy 0.5 + 2 + 2 = 4.5 below shows the second weight replaced the first rather than adding
  // to it.
  ASSERT_EQ(tool.AddNodeWeight(0, 1, 0.5), 0);  // replaces
  EXPECT_EQ(tool.InitLable({1, 1}), -2);
  // No node has a weight on label 0, so label 0 is forbidden everywhere.
  EXPECT_EQ(tool.InitLable({1, 0, 1}), -2);  // 0 forbidden
  ASSERT_EQ(tool.InitLable({1, 1, 1}), 0);
  EXPECT_DOUBLE_EQ(tool.GetEnergy(), 4.5);
  // Zero passes are rejected.
  EXPECT_EQ(tool.Optimise(0), -2);
  EXPECT_EQ(tool.Optimise(2), 0);
  ASSERT_EQ(tool.GetLabels(labels), 0);
  // Label 1 is the only allowed label, so nothing can move.
  EXPECT_EQ(labels, (std::vector<int>{1, 1, 1}));
}

// Repeats of a pair term add up; the pair term decides against the cheaper node label.
TEST(GraphLabelTool, PairRepeatsAddUp) {
  GraphLabelTool tool;
  ASSERT_EQ(tool.Init(2, 2), 0);
  ASSERT_EQ(tool.AddNodeWeight(0, 0, 0), 0);
  ASSERT_EQ(tool.AddNodeWeight(1, 0, 3), 0);
  ASSERT_EQ(tool.AddNodeWeight(1, 1, 0), 0);
  ASSERT_EQ(tool.AddPairWeight(0, 1, 0, 1, 2), 0);
  ASSERT_EQ(tool.InitLable({0, 1}), 0);
  // Node costs 0 + 0 plus the pair term 2.
  EXPECT_DOUBLE_EQ(tool.GetEnergy(), 2);
  ASSERT_EQ(tool.Optimise(1), 0);
  std::vector<int> labels;
  tool.GetLabels(labels);
  EXPECT_EQ(labels[1], 1);  // 2 < 3
  // The term now totals 4, so {0, 1} costs 4 against 3 for {0, 0}, and node 1 switches.
  ASSERT_EQ(tool.AddPairWeight(1, 0, 1, 0, 2), 0);  // the same term: now 4 > 3
  ASSERT_EQ(tool.Optimise(1), 0);
  tool.GetLabels(labels);
  EXPECT_EQ(labels[1], 0);
  EXPECT_DOUBLE_EQ(tool.GetEnergy(), 3);
}
