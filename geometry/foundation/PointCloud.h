#pragma once

#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

// Indexed points with optional normals and colours. Ids run 0..count-1; operations that
// remove points renumber them (swap from the end, pop the tail).
class IPointCloud {
 public:
  virtual int GetPointCount() const = 0;
  virtual Vector3 GetPointCoord(int id) const = 0;
  virtual void SetPointCoord(int id, const Vector3& coord) = 0;
  virtual bool HasNormal() const = 0;
  virtual void SetHasNormal(bool hasNormal) = 0;
  virtual Vector3 GetPointNormal(int id) const = 0;
  virtual void SetPointNormal(int id, const Vector3& normal) = 0;
  virtual bool HasColor() const = 0;
  virtual void SetHasColor(bool hasColor) = 0;
  // Unit-range RGB.
  virtual Vector3 GetPointColor(int id) const = 0;
  virtual void SetPointColor(int id, const Vector3& color) = 0;
  virtual int InsertPoint(const Vector3& coord) = 0;
  virtual int InsertPoint(const Vector3& coord, const Vector3& normal) = 0;
  virtual void SwapPoint(int id1, int id2) = 0;
  virtual void PopbackPoints(int count) = 0;
  virtual void Clear() = 0;
  virtual ~IPointCloud() {}
};

// An organised cloud: a width x height grid whose cells hold at most one point each.
// Cell (x, y) has the index x + y * width.
class IGridPointCloud : public IPointCloud {
 public:
  virtual void InitGrid(int width, int height) = 0;
  virtual void RemoveOuterBlankGrids() = 0;
  virtual bool HasGridTopology() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool IsGridValid(int x, int y) const = 0;
  virtual void InvalidateGrid(int x, int y) = 0;
  virtual int GetGridPointId(int x, int y) const = 0;
  virtual void GetPointGridId(int id, int& x, int& y) const = 0;
  virtual void SetGridCoord(int x, int y, const Vector3& coord) = 0;
  virtual Vector3 GetGridCoord(int x, int y) const = 0;
  virtual void SetGridNormal(int x, int y, const Vector3& normal) = 0;
  virtual Vector3 GetGridNormal(int x, int y) const = 0;
  virtual void SetGridColor(int x, int y, const Vector3& color) = 0;
  virtual Vector3 GetGridColor(int x, int y) const = 0;
};

// The one cloud implementation. Coordinates and normals are stored in single precision,
// colours as bytes. Every access by id or cell is range-checked (std::out_of_range).
class PointCloud : public IGridPointCloud {
 public:
  PointCloud();
  PointCloud(bool hasNormal, bool hasColor, bool hasGridTopology);
  // The lists are copied as given, without a length check. The grid flag is set only when
  // both maps are given.
  PointCloud(const std::vector<Vector3>& coords, const std::vector<Vector3>* normals,
             const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
             const std::vector<int>* point2Grid, int width, int height);
  PointCloud(const std::vector<Vector3f>& coords, const std::vector<Vector3f>* normals,
             const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
             const std::vector<int>* point2Grid, int width, int height);
  ~PointCloud() override;

  // Replace the whole content; the default colour is kept.
  void Init(const std::vector<Vector3>& coords, const std::vector<Vector3>* normals,
            const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
            const std::vector<int>* point2Grid, int width, int height);
  void Init(const std::vector<Vector3f>& coords, const std::vector<Vector3f>* normals,
            const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
            const std::vector<int>* point2Grid, int width, int height);

  // IPointCloud
  int GetPointCount() const override;
  Vector3 GetPointCoord(int id) const override;
  void SetPointCoord(int id, const Vector3& coord) override;
  bool HasNormal() const override;
  void SetHasNormal(bool hasNormal) override;
  Vector3 GetPointNormal(int id) const override;
  void SetPointNormal(int id, const Vector3& normal) override;
  bool HasColor() const override;
  void SetHasColor(bool hasColor) override;
  Vector3 GetPointColor(int id) const override;
  void SetPointColor(int id, const Vector3& color) override;
  int InsertPoint(const Vector3& coord) override;
  int InsertPoint(const Vector3& coord, const Vector3& normal) override;
  void SwapPoint(int id1, int id2) override;
  void PopbackPoints(int count) override;
  void Clear() override;

  // IGridPointCloud
  void InitGrid(int width, int height) override;
  void RemoveOuterBlankGrids() override;
  bool HasGridTopology() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  bool IsGridValid(int x, int y) const override;
  void InvalidateGrid(int x, int y) override;
  int GetGridPointId(int x, int y) const override;
  void GetPointGridId(int id, int& x, int& y) const override;
  void SetGridCoord(int x, int y, const Vector3& coord) override;
  Vector3 GetGridCoord(int x, int y) const override;
  void SetGridNormal(int x, int y, const Vector3& normal) override;
  Vector3 GetGridNormal(int x, int y) const override;
  void SetGridColor(int x, int y, const Vector3& color) override;
  Vector3 GetGridColor(int x, int y) const override;

  // Drops the grid flag, both maps and the sizes; the points stay.
  void ClearGridTopologyInfo();
  void ReservePoint(int count);
  void SetDefaultColor(const Vector3& color);
  // A new cloud owned by the caller.
  PointCloud* GetCopy(bool withNormal, bool withColor, bool withGrid) const;
  void FlipNormal();
  void OrientNormalByDir(const Vector3& dir);
  void OrientNormalByCenter(const Vector3& center);
  void UnifyCoords(double size, double* scale, Vector3* center);
  void UnifyCoords(double scale, const Vector3& center);
  // 0, or -2 for invalid input (the cloud is then unchanged).
  int AppendPointCloud(const PointCloud* other, const Matrix4x4* transform,
                       const Vector3* color);

  const std::vector<Vector3f>& GetCoordList() const { return mCoords; }
  const std::vector<Vector3f>& GetNormalList() const { return mNormals; }
  const std::vector<Color4>& GetColorList() const { return mColors; }
  const std::vector<int>& GetGrid2PointMap() const { return mGrid2Point; }
  const std::vector<int>& GetPoint2GridMap() const { return mPoint2Grid; }

 private:
  int CellIndex(int x, int y) const { return x + y * mWidth; }
  int CellPoint(int x, int y) const;
  void ResizeAttributesToCount();
  void AssignMaps(const std::vector<int>* grid2Point, const std::vector<int>* point2Grid,
                  int width, int height);

  bool mHasNormal;
  bool mHasColor;
  bool mHasGrid;
  std::vector<Vector3f> mCoords;
  std::vector<Vector3f> mNormals;
  std::vector<Color4> mColors;
  std::vector<int> mGrid2Point;
  std::vector<int> mPoint2Grid;
  int mWidth;
  int mHeight;
  Vector3 mDefaultColor;
};

}  // namespace RIR
