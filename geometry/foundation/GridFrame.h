#pragma once

#include <cstddef>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {
class IGridPointCloud;
}

namespace RIR::grid {

// A grid cloud as plain arrays, read once at the start of a grid operation: the cell map,
// point-to-cell map, coordinates and normals. A plain RIR::PointCloud whose lists are
// consistent is viewed in place; any other cloud (a derived class may override its
// accessors) is copied once through its interface, and what the operation changed goes back
// through it with WriteCoords / WriteNormals. The operation below sees only the arrays.
// Coordinates and normals are floats, as a PointCloud stores them.
class GridFrame {
 public:
  explicit GridFrame(const IGridPointCloud* cloud);
  GridFrame(const GridFrame&) = delete;
  GridFrame& operator=(const GridFrame&) = delete;

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  size_t CellCount() const { return mCellCount; }
  int PointCount() const { return mPointCount; }
  // Point id per cell (x + y * width), -1 for an empty cell.
  const int* CellPoint() const { return mCellPoint; }
  int CellPoint(size_t cell) const { return mCellPoint[cell]; }
  // Cell index per point.
  size_t PointCell(int id) const { return static_cast<size_t>(mPointCell[id]); }
  // The coordinates and normals (normals null while the cloud has none). Only an operation
  // given a writable cloud writes them.
  Vector3f* Coords() const { return mCoords; }
  Vector3f* Normals() const { return mNormals; }

  // The copy's coordinates / normals back through the cloud's interface (nothing for a
  // view, whose lists were written in place).
  void WriteCoords(IGridPointCloud* cloud) const;
  void WriteNormals(IGridPointCloud* cloud) const;

 private:
  int mWidth = 0;
  int mHeight = 0;
  size_t mCellCount = 0;
  int mPointCount = 0;
  bool mCopy = false;
  const int* mCellPoint = nullptr;
  const int* mPointCell = nullptr;
  Vector3f* mCoords = nullptr;
  Vector3f* mNormals = nullptr;
  std::vector<int> mOwnCellPoint, mOwnPointCell;
  std::vector<Vector3f> mOwnCoords, mOwnNormals;
};

}  // namespace RIR::grid
