#include "geometry/foundation/GridCellAccess.h"

namespace RIR {

GridCellAccess::GridCellAccess(const IGridPointCloud* cloud)
    : mCloud(cloud),
      mWidth(cloud->GetWidth()),
      mHeight(cloud->GetHeight()),
      mCellCount(static_cast<size_t>(mWidth > 0 ? mWidth : 0) *
                 static_cast<size_t>(mHeight > 0 ? mHeight : 0)),
      mHasNormal(cloud->HasNormal()),
      mCellPoint(nullptr),
      mPointCell(nullptr),
      mCoords(nullptr),
      mNormals(nullptr) {
  const PointCloud* pc = dynamic_cast<const PointCloud*>(cloud);
  if (pc != nullptr && pc->HasGridTopology()) {
    const std::vector<int>& cellMap = pc->GetGrid2PointMap();
    const std::vector<int>& pointMap = pc->GetPoint2GridMap();
    const size_t count = pc->GetCoordList().size();
    bool consistent = cellMap.size() == mCellCount && pointMap.size() == count &&
                      (!mHasNormal || pc->GetNormalList().size() == count);
    // The direct path skips range checks, so every stored id and cell must be in range.
    for (size_t c = 0; consistent && c < cellMap.size(); ++c) {
      consistent = cellMap[c] >= -1 && cellMap[c] < static_cast<int>(count);
    }
    for (size_t p = 0; consistent && p < pointMap.size(); ++p) {
      consistent = pointMap[p] >= 0 && static_cast<size_t>(pointMap[p]) < mCellCount;
    }
    if (consistent) {
      mCellPoint = cellMap.data();
      mPointCell = pointMap.data();
      mCoords = pc->GetCoordList().data();
      mNormals = mHasNormal ? pc->GetNormalList().data() : nullptr;
      return;
    }
  }
  mOwnCellPoint.resize(mCellCount);
  for (int y = 0; y < mHeight; ++y) {
    for (int x = 0; x < mWidth; ++x) {
      mOwnCellPoint[static_cast<size_t>(x) + static_cast<size_t>(y) * mWidth] =
          cloud->IsGridValid(x, y) ? cloud->GetGridPointId(x, y) : -1;
    }
  }
  mCellPoint = mOwnCellPoint.data();
}

size_t GridCellAccess::PointCell(int id) const {
  if (mPointCell != nullptr) return static_cast<size_t>(mPointCell[id]);
  int x = 0, y = 0;
  mCloud->GetPointGridId(id, x, y);
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(mWidth);
}

}  // namespace RIR
