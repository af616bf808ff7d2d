/*
 * Implements the alpha-beta swap labeller of GraphLabelTool with sparse storage. Each node keeps a
 * label-sorted cost list, and each touched node pair keeps an (l, m)-sorted term list found
 * through a hash of the pair, with a Neighbour entry at both ends pointing at it. Calls go Init,
 * then weights, then InitLable, then Optimise. Optimise rebuilds the label-to-node lists and calls
 * Swap for every label pair some node may take both of. Each Swap builds a fresh flow graph over
 * just the nodes in play.
 */
#include "geometry/texture/GraphLabelTool.h"

#include <algorithm>
#include <cmath>

// GCC 12 reports a false maybe-uninitialized inside Boost's edge iterator when the max-flow
// is instantiated here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

namespace RIR {

namespace {

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using FlowGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_color_t, boost::default_color_type,
                    boost::property<boost::vertex_distance_t, long,
                                    boost::property<boost::vertex_predecessor_t,
                                                    Traits::edge_descriptor>>>,
    boost::property<boost::edge_capacity_t, double,
                    boost::property<boost::edge_residual_capacity_t, double,
                                    boost::property<boost::edge_reverse_t,
                                                    Traits::edge_descriptor>>>>;

// Adds u -> v with capacity c and its zero-capacity reverse.
void AddFlowEdge(FlowGraph& g, int u, int v, double c) {
  // Boykov-Kolmogorov needs every edge paired with its reverse in the residual graph; the reverse
  // gets zero capacity, so flow can only be pushed back along it.
  auto capacity = boost::get(boost::edge_capacity, g);
  auto reverse = boost::get(boost::edge_reverse, g);
  auto e = boost::add_edge(u, v, g).first;
  auto r = boost::add_edge(v, u, g).first;
  capacity[e] = c;
  capacity[r] = 0;
  reverse[e] = r;
  reverse[r] = e;
}

// lo fills the upper 32 bits and hi the lower; casting through uint32_t stops sign extension from
// spilling into the upper half. Example: (1, 2) gives 2^32 + 2.
uint64_t PairKey(int lo, int hi) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(lo)) << 32) | static_cast<uint32_t>(hi);
}

// Rejects NaN, infinities and negative weights.
bool ValidWeight(double w) { return std::isfinite(w) && w >= 0; }

}  // namespace

// Lexicographic on (l, m), letting lower_bound search terms with a plain label pair.
bool GraphLabelTool::TermBefore(const PairTerm& t, const std::pair<int, int>& key) {
  return t.l != key.first ? t.l < key.first : t.m < key.second;
}

namespace {

}  // namespace

int GraphLabelTool::Init(int nodeCount, int labelCount) {
  if (nodeCount < 1 || labelCount < 2) return -2;
  mNodeCount = nodeCount;
  mLabelCount = labelCount;
  // Drops every weight, pair and label, so Optimise and GetLabels report -5 until InitLable runs
  // again. The swap scratch is kept; it is all -1 / 0 between swaps, and Swap resizes it to the
  // new count.
  mLabelled = false;
  mNodeCosts.assign(nodeCount, {});
  mLabelNodes.assign(labelCount, {});
  mNeighbours.assign(nodeCount, {});
  mPairs.clear();
  mPairIndex.clear();
  mLabels.clear();
  return 0;
}

int GraphLabelTool::AddNodeWeight(int node, int label, double weight) {
  if (!NodeIndexValid(node) || !LabelValid(label) || !ValidWeight(weight)) return -2;
  auto& costs = mNodeCosts[node];
  // The key (label, -1.0) sorts before any stored (label, w) since weights are >= 0, so
  // lower_bound hits the label's entry when it exists; otherwise the insert keeps the list sorted.
  auto it = std::lower_bound(costs.begin(), costs.end(), std::make_pair(label, -1.0));
  if (it != costs.end() && it->first == label)
    it->second = weight;
  else
    costs.insert(it, {label, weight});
  return 0;
}

int GraphLabelTool::AddPairWeight(int p, int q, int l, int m, double weight) {
  if (!NodeIndexValid(p) || !NodeIndexValid(q) || !LabelValid(l) || !LabelValid(m) || p == q ||
      l == m || !ValidWeight(weight))
    return -2;
  // Orders the nodes as (lo, hi) and swaps the labels with them, so (q, p, m, l) lands on the same
  // term as (p, q, l, m).
  if (p > q) {
    std::swap(p, q);
    std::swap(l, m);
  }
  // emplace inserts only for a new node pair, storing the size before the push_back below, which
  // is the new pair's slot; Neighbour entries are thus added once per node pair.
  auto [it, inserted] = mPairIndex.emplace(PairKey(p, q), static_cast<int>(mPairs.size()));
  if (inserted) {
    mPairs.push_back({p, q, {}});
    mNeighbours[p].push_back({q, it->second});
    mNeighbours[q].push_back({p, it->second});
  }
  // Sorted by (l, m): a label pair is found by binary search among up to L (L - 1) terms.
  std::vector<PairTerm>& terms = mPairs[it->second].terms;
  auto pos = std::lower_bound(terms.begin(), terms.end(), std::make_pair(l, m), TermBefore);
  // Repeats add up here, whereas repeated node weights replace.
  if (pos != terms.end() && pos->l == l && pos->m == m)
    pos->weight += weight;
  else
    terms.insert(pos, {l, m, weight});
  return 0;
}

int GraphLabelTool::InitLable(const std::vector<int>& labels) {
  if (mNodeCount < 1 || static_cast<int>(labels.size()) != mNodeCount) return -2;
  for (int n = 0; n < mNodeCount; ++n)
    if (!LabelValid(labels[n]) || NodeCost(n, labels[n]) < 0) return -2;
  mLabels = labels;
  mLabelled = true;
  return 0;
}

double GraphLabelTool::NodeCost(int node, int label) const {
  const auto& costs = mNodeCosts[node];
  auto it = std::lower_bound(costs.begin(), costs.end(), std::make_pair(label, -1.0));
  return it != costs.end() && it->first == label ? it->second : -1.0;
}

double GraphLabelTool::PairCost(const NodePair& pair, int node, int lNode, int lOther) const {
  if (lNode == lOther) return 0;
  // Reorders the labels to (label of lo, label of hi), matching how terms are stored. Example: for
  // lo 3, hi 8, asked from node 8 with lNode 1 and lOther 2, the term looked up is (2, 1). A
  // missing term costs 0.
  const int lLo = node == pair.lo ? lNode : lOther;
  const int lHi = node == pair.lo ? lOther : lNode;
  auto pos = std::lower_bound(pair.terms.begin(), pair.terms.end(), std::make_pair(lLo, lHi),
                              TermBefore);
  return pos != pair.terms.end() && pos->l == lLo && pos->m == lHi ? pos->weight : 0.0;
}

double GraphLabelTool::GetEnergy() const {
  if (!mLabelled) return 0;
  double e = 0;
  for (int n = 0; n < mNodeCount; ++n) e += NodeCost(n, mLabels[n]);
  // Each pair is counted once.
  for (const NodePair& pair : mPairs) e += PairCost(pair, pair.lo, mLabels[pair.lo], mLabels[pair.hi]);
  return e;
}

double GraphLabelTool::LocalEnergy(const std::vector<int>& nodes, const std::vector<int>& labels,
                                   const std::vector<char>& inSet) const {
  double e = 0;
  for (int n : nodes) {
    e += NodeCost(n, labels[n]);
    for (const Neighbour& nb : mNeighbours[n]) {
      if (inSet[nb.node] && nb.node < n) continue;  // counted from the lower node
      // Neighbours outside the set always add their term; their labels do not change during a
      // swap, so differences between labelings stay exact.
      e += PairCost(mPairs[nb.pair], n, labels[n], labels[nb.node]);
    }
  }
  return e;
}

bool GraphLabelTool::Swap(int a, int b) {
  // Variables: nodes labelled a or b that allow both.
  std::vector<int> vars;
  // mLabelNodes[a] holds every node allowing a, so this finds each node labelled a or b that
  // allows both; nodes allowing only one of them stay fixed.
  for (int n : mLabelNodes[a])
    if ((mLabels[n] == a || mLabels[n] == b) && NodeCost(n, b) >= 0) vars.push_back(n);
  if (vars.empty()) return false;
  // Scratch kept between swaps (all -1 / 0 again on leaving).
  std::vector<int>& local = mLocal;
  std::vector<char>& inSet = mInSet;
  local.resize(mNodeCount, -1);
  inSet.resize(mNodeCount, 0);
  // The destructor runs on every return below, restoring the all -1 / 0 state the next swap relies
  // on.
  struct Reset {
    const std::vector<int>& vars;
    std::vector<int>& local;
    std::vector<char>& inSet;
    ~Reset() {
      for (int p : vars) {
        local[p] = -1;
        inSet[p] = 0;
      }
    }
  } reset{vars, local, inSet};
  for (int i = 0; i < static_cast<int>(vars.size()); ++i) {
    local[vars[i]] = i;
    inSet[vars[i]] = 1;
  }
  const int n = static_cast<int>(vars.size());
  // Flow vertices 0..n-1 are the local indices of vars; source and sink follow them.
  const int source = n, sink = n + 1;
  FlowGraph g(n + 2);
  // Source side = label a: a node on the sink side cuts s -> p and pays its cost for b.
  for (int i = 0; i < n; ++i) {
    const int p = vars[i];
    double costA = NodeCost(p, a), costB = NodeCost(p, b);
    // Terms to neighbours outside the swap depend only on p's own label, so they fold into p's
    // terminal costs.
    for (const Neighbour& nb : mNeighbours[p]) {
      if (inSet[nb.node]) continue;
      const int lq = mLabels[nb.node];
      costA += PairCost(mPairs[nb.pair], p, a, lq);
      costB += PairCost(mPairs[nb.pair], p, b, lq);
    }
    AddFlowEdge(g, source, i, costB);
    AddFlowEdge(g, i, sink, costA);
    for (const Neighbour& nb : mNeighbours[p]) {
      // Each inside pair is added once, from its lower node, and only positive costs get an edge.
      if (!inSet[nb.node] || nb.node < p) continue;
      const int j = local[nb.node];
      // p = a (source), q = b (sink) cuts p -> q; p = b, q = a cuts q -> p.
      const double ab = PairCost(mPairs[nb.pair], p, a, b);
      const double ba = PairCost(mPairs[nb.pair], p, b, a);
      if (ab > 0) AddFlowEdge(g, i, j, ab);
      if (ba > 0) AddFlowEdge(g, j, i, ba);
    }
  }
  boost::boykov_kolmogorov_max_flow(g, source, sink);
  auto color = boost::get(boost::vertex_color, g);
  // The canonical minimum cut: the source side is what the source still reaches. Nodes in
  // neither search tree (undecided) may also keep their label; take the lower of the two.
  std::vector<int> canonical = mLabels, keep = mLabels;
  for (int i = 0; i < n; ++i) {
    auto c = color[i];
    // Black marks vertices still reached from the source, which take a; all others take b.
    canonical[vars[i]] = c == boost::black_color ? a : b;
    if (c == boost::black_color)
      keep[vars[i]] = a;
    else if (c == boost::white_color)
      keep[vars[i]] = b;
  }
  const double before = LocalEnergy(vars, mLabels, inSet);
  const double eKeep = LocalEnergy(vars, keep, inSet);
  const double eCanon = LocalEnergy(vars, canonical, inSet);
  // Ties favour keep.
  const std::vector<int>& best = eKeep <= eCanon ? keep : canonical;
  const double eBest = std::min(eKeep, eCanon);
  // Accept only a real drop: a tie would let float noise flip labels back and forth.
  if (!(eBest < before - 1e-12 * std::max(1.0, std::fabs(before)))) return false;
  // Only the swap variables change; every other node keeps its label.
  for (int p : vars) mLabels[p] = best[p];
  return true;
}

int GraphLabelTool::Optimise(int maxTryCount) {
  if (maxTryCount < 1) return -2;
  if (!mLabelled) return -5;
  // Rebuilt from the node costs on each call, in ascending node order.
  mLabelNodes.assign(mLabelCount, {});
  for (int n = 0; n < mNodeCount; ++n)
    for (const auto& lc : mNodeCosts[n]) mLabelNodes[lc.first].push_back(n);
  // Scratch cleared back to 0 after each pair, so each test costs only the sizes of the two lists.
  std::vector<char> allows(mNodeCount, 0);
  for (int pass = 0; pass < maxTryCount; ++pass) {
    bool lowered = false;
    for (int a = 0; a < mLabelCount; ++a) {
      if (mLabelNodes[a].empty()) continue;
      for (int b = a + 1; b < mLabelCount; ++b) {
        // Skip pairs no node may take both of.
        bool shared = false;
        for (int nd : mLabelNodes[b]) allows[nd] = 1;
        for (int nd : mLabelNodes[a])
          if (allows[nd]) {
            shared = true;
            break;
          }
        for (int nd : mLabelNodes[b]) allows[nd] = 0;
        if (shared && Swap(a, b)) lowered = true;
      }
    }
    // Reaching maxTryCount without settling still returns 0.
    if (!lowered) break;
  }
  return 0;
}

int GraphLabelTool::GetLabels(std::vector<int>& labels) const {
  if (!mLabelled) return -5;
  labels = mLabels;
  return 0;
}

}  // namespace RIR
