/*
 * Gives a grid operation plain arrays for a grid point cloud, either by pointing straight into a
 * plain PointCloud's own lists or by copying everything through the IGridPointCloud interface. The
 * constructor chooses: a view needs the exact PointCloud type, grid topology, matching sizes and
 * in-range stored indices, otherwise mCopy is set and the owned vectors are filled. WriteCoords
 * and WriteNormals finish the copy path by pushing edited values back through the interface, and
 * do nothing for a view, whose edits already landed in the cloud.
 */
#include "geometry/foundation/GridFrame.h"

#include <climits>
#include <typeinfo>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/GridKernels.h"

namespace RIR::grid {

// A negative width or height counts as zero cells, e.g. width -3 and height 5 give mCellCount 0,
// so the loops and resizes below do nothing.
GridFrame::GridFrame(const IGridPointCloud* cloud)
    : mWidth(cloud->GetWidth()),
      mHeight(cloud->GetHeight()),
      mCellCount(static_cast<size_t>(mWidth > 0 ? mWidth : 0) *
                 static_cast<size_t>(mHeight > 0 ? mHeight : 0)),
      mPointCount(cloud->GetPointCount()) {
  const bool hasNormal = cloud->HasNormal();
  // Only a plain RIR::PointCloud is viewed: a derived cloud may override its accessors. This
  // is the one place that asks.
  const PointCloud* pc =
      typeid(*cloud) == typeid(PointCloud) ? static_cast<const PointCloud*>(cloud) : nullptr;
  if (pc != nullptr && pc->HasGridTopology()) {
    const std::vector<int>& cellMap = pc->GetGrid2PointMap();
    const std::vector<int>& pointMap = pc->GetPoint2GridMap();
    // Cell entries may be -1 (empty) up to count-1, point entries must be real cells; the INT_MAX
    // checks keep both int casts exact, and with count 0 only all-empty cells pass.
    const size_t count = pc->GetCoordList().size();
    // The arrays are read without range checks, so every stored id and cell must be in range.
    const bool consistent =
        cellMap.size() == mCellCount && pointMap.size() == count &&
        count == static_cast<size_t>(mPointCount) &&
        (!hasNormal || pc->GetNormalList().size() == count) &&
        count <= static_cast<size_t>(INT_MAX) && mCellCount <= static_cast<size_t>(INT_MAX) &&
        AllInRange(cellMap.data(), cellMap.size(), -1, static_cast<int>(count) - 1) &&
        AllInRange(pointMap.data(), pointMap.size(), 0, static_cast<int>(mCellCount) - 1);
    if (consistent) {
      mCellPoint = cellMap.data();
      mPointCell = pointMap.data();
      // The writable pointers reach straight into the cloud's lists, so an operation's writes
      // change the cloud directly.
      mCoords = const_cast<Vector3f*>(pc->GetCoordList().data());
      mNormals = hasNormal ? const_cast<Vector3f*>(pc->GetNormalList().data()) : nullptr;
      return;
    }
  }
  mCopy = true;
  // A negative point count is treated as zero.
  const size_t points = static_cast<size_t>(mPointCount > 0 ? mPointCount : 0);
  mOwnCellPoint.resize(mCellCount);
  for (int y = 0; y < mHeight; ++y) {
    for (int x = 0; x < mWidth; ++x) {
      mOwnCellPoint[static_cast<size_t>(x) + static_cast<size_t>(y) * mWidth] =
          cloud->IsGridValid(x, y) ? cloud->GetGridPointId(x, y) : -1;
    }
  }
  // Each point's cell from the cells (a point in no cell keeps cell 0).
  mOwnPointCell.assign(points, 0);
  // If two cells name the same id the later cell wins; ids outside [0, points) stay in the cell
  // map but give no point a cell.
  for (size_t c = 0; c < mCellCount; ++c) {
    const int id = mOwnCellPoint[c];
    if (id >= 0 && static_cast<size_t>(id) < points) mOwnPointCell[id] = static_cast<int>(c);
  }
  mOwnCoords.resize(points);
  if (hasNormal) mOwnNormals.resize(points);
  for (size_t i = 0; i < points; ++i) {
    const int id = static_cast<int>(i);
    mOwnCoords[i] = ToVector3f(cloud->GetPointCoord(id));
    if (hasNormal) mOwnNormals[i] = ToVector3f(cloud->GetPointNormal(id));
  }
  // Pointers are taken only after every owned vector has its final size, so they stay valid for
  // the frame's life.
  mCellPoint = mOwnCellPoint.data();
  mPointCell = mOwnPointCell.data();
  mCoords = mOwnCoords.data();
  mNormals = hasNormal ? mOwnNormals.data() : nullptr;
}

void GridFrame::WriteCoords(IGridPointCloud* cloud) const {
  if (!mCopy) return;
  for (int i = 0; i < mPointCount; ++i) cloud->SetPointCoord(i, mCoords[i].ToVector3());
}

void GridFrame::WriteNormals(IGridPointCloud* cloud) const {
  if (!mCopy || mNormals == nullptr) return;
  for (int i = 0; i < mPointCount; ++i) cloud->SetPointNormal(i, mNormals[i].ToVector3());
}

}  // namespace RIR::grid
