#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RIR {

// Multi-label graph cut by alpha-beta swaps. Each node takes one of the labels allowed for it
// (a label is allowed once it has a node weight); the energy is the sum of the node weights
// of the chosen labels and the pair weights of neighbouring nodes whose labels differ. Pair
// weights need not be symmetric, but each swap move is solved exactly by one s-t minimum cut
// (Boost's Boykov-Kolmogorov max-flow), since equal labels cost nothing. Results: 0; -2 bad
// input; -5 out of order. Not thread-safe: callers adding weights from several threads lock.
class GraphLabelTool {
 public:
  GraphLabelTool() {}

  // -2 for fewer than 1 node or 2 labels. Afterwards every label is forbidden for every node.
  int Init(int nodeCount, int labelCount);
  // Allows the label for the node at this cost (>= 0, finite); a repeat replaces the cost.
  int AddNodeWeight(int node, int label, double weight);
  // Cost paid when p takes l and q takes m (l != m, p != q, weight >= 0, finite); repeats
  // for the same (p, q, l, m) add up. (q, p, m, l) is the same term.
  int AddPairWeight(int p, int q, int l, int m, double weight);
  // One allowed starting label per node; -2 for a wrong count or a forbidden label.
  int InitLable(const std::vector<int>& labels);
  // At most maxTryCount passes over the label pairs (a < b, ascending); a move is kept only
  // when it lowers the energy; stops after a pass that lowered nothing. -2 for a count < 1,
  // -5 before InitLable.
  int Optimise(int maxTryCount);
  // -5 before InitLable.
  int GetLabels(std::vector<int>& labels) const;
  // The energy of the current labels (0 before InitLable).
  double GetEnergy() const;

 private:
  struct PairTerm {
    int l, m;  // label of the lower node, label of the higher node
    double weight;
  };
  struct Neighbour {
    int node;
    int pair;  // index into mPairs
  };
  struct NodePair {
    int lo, hi;
    std::vector<PairTerm> terms;
  };

  static bool TermBefore(const PairTerm& t, const std::pair<int, int>& key);
  bool NodeIndexValid(int n) const { return n >= 0 && n < mNodeCount; }
  bool LabelValid(int l) const { return l >= 0 && l < mLabelCount; }
  // Cost of the label for the node; negative when forbidden.
  double NodeCost(int node, int label) const;
  // Pair cost when `node` takes lNode and `other` takes lOther.
  double PairCost(const NodePair& pair, int node, int lNode, int lOther) const;
  // Energy of the terms touching the listed nodes (each pair term once).
  double LocalEnergy(const std::vector<int>& nodes, const std::vector<int>& labels,
                     const std::vector<char>& inSet) const;
  // One swap of labels a and b; true when it lowered the energy.
  bool Swap(int a, int b);

  int mNodeCount = 0;
  int mLabelCount = 0;
  bool mLabelled = false;
  // Per node its allowed labels with their costs, sorted by label.
  std::vector<std::vector<std::pair<int, double>>> mNodeCosts;
  // Per label the nodes allowing it, in ascending order (built by InitLable).
  std::vector<std::vector<int>> mLabelNodes;
  std::vector<std::vector<Neighbour>> mNeighbours;
  std::vector<NodePair> mPairs;
  std::unordered_map<uint64_t, int> mPairIndex;
  std::vector<int> mLabels;
  // Swap scratch: local variable index and membership per node.
  std::vector<int> mLocal;
  std::vector<char> mInSet;
};

}  // namespace RIR
