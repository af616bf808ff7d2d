#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

// Read access to the cells of a grid cloud for the per-frame grid operations. A RIR::PointCloud
// whose lists are consistent is read straight from its lists (no virtual call and no range
// check per cell); any other grid cloud is read through its interface. Both give the same
// values. Writes still go through the cloud's interface; they must not add or remove points
// while the access object is used.
class GridCellAccess {
 public:
  explicit GridCellAccess(const IGridPointCloud* cloud);

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  size_t CellCount() const { return mCellCount; }
  // Point id held by a cell index, -1 for an empty cell.
  int CellPoint(size_t cell) const { return mCellPoint[cell]; }
  int CellPoint(int x, int y) const {
    return mCellPoint[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(mWidth)];
  }
  // Cell index of a point.
  size_t PointCell(int id) const;
  Vector3 Coord(int id) const {
    return mCoords != nullptr ? mCoords[id].ToVector3() : mCloud->GetPointCoord(id);
  }
  // (0, 0, 0) while the cloud has no normals.
  Vector3 Normal(int id) const {
    if (!mHasNormal) return Vector3(0, 0, 0);
    return mNormals != nullptr ? mNormals[id].ToVector3() : mCloud->GetPointNormal(id);
  }

 private:
  const IGridPointCloud* mCloud;
  int mWidth;
  int mHeight;
  size_t mCellCount;
  bool mHasNormal;
  const int* mCellPoint;
  const int* mPointCell;
  const Vector3f* mCoords;
  const Vector3f* mNormals;
  std::vector<int> mOwnCellPoint;
};

// One iteration of a separable (2w+1)-cell window filter over a width x height grid, in row
// order and with memory for a few rows only:
//   column(s, Column* row)      fills the column entries of row s (reading the cloud);
//   row(r, const Column* line, Output* out)
//                               computes the results of row r; line[x + d] is the column entry
//                               at linear cell index r*width + x + d for -w <= d <= w (only
//                               entries inside 0 .. width*height-1 are filled);
//   commit(r, const Output* out) writes the results of row r into the cloud.
// A row is committed only after every column row that reads it (rows r-w .. r+w) has been
// computed, so the results equal those of a filter that buffers the whole grid.
template <class Column, class Output, class ColumnFn, class RowFn, class CommitFn>
void RunGridWindowPass(int width, int height, int w, std::vector<Column>& columnRing,
                       std::vector<Column>& line, std::vector<Output>& outputRing,
                       ColumnFn column, RowFn row, CommitFn commit) {
  if (width < 1 || height < 1) return;
  const size_t W = static_cast<size_t>(width);
  const long long cellCount = static_cast<long long>(width) * height;
  // Rows that the linear window reaches beyond its own row.
  const int reach = static_cast<int>((static_cast<long long>(w) + width - 1) / width);
  const int columnRows = 2 * reach + 1;
  const int outputRows = w + 1;
  columnRing.resize(static_cast<size_t>(columnRows) * W);
  line.resize(W + 2 * static_cast<size_t>(w));
  outputRing.resize(static_cast<size_t>(outputRows) * W);
  auto entryAt = [&](long long c) -> const Column& {
    const long long s = c / width;
    return columnRing[static_cast<size_t>(s % columnRows) * W + static_cast<size_t>(c % width)];
  };
  int nextRow = 0;
  int nextCommit = 0;
  for (int s = 0; s < height; ++s) {
    column(s, &columnRing[static_cast<size_t>(s % columnRows) * W]);
    const bool last = (s == height - 1);
    while (nextRow < height && (nextRow + reach <= s || last)) {
      const long long rowStart = static_cast<long long>(nextRow) * width;
      for (int d = 1; d <= w; ++d) {
        if (rowStart - d >= 0) line[static_cast<size_t>(w - d)] = entryAt(rowStart - d);
        if (rowStart + width - 1 + d < cellCount) {
          line[static_cast<size_t>(w) + W - 1 + d] = entryAt(rowStart + width - 1 + d);
        }
      }
      std::copy(columnRing.begin() + static_cast<size_t>(nextRow % columnRows) * W,
                columnRing.begin() + static_cast<size_t>(nextRow % columnRows + 1) * W,
                line.begin() + w);
      row(nextRow, line.data() + w, &outputRing[static_cast<size_t>(nextRow % outputRows) * W]);
      ++nextRow;
    }
    while (nextCommit < nextRow && (nextCommit + w <= s || last)) {
      commit(nextCommit, &outputRing[static_cast<size_t>(nextCommit % outputRows) * W]);
      ++nextCommit;
    }
  }
}

}  // namespace RIR
