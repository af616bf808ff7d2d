#pragma once

#include <vector>

#include "geometry/foundation/PointList.h"

namespace RIR {

// Read-only point list over one chart's texture layout (u, v per vertex), so that the point
// samplers can pick chart vertices in the plane: point i is (u_i, v_i, 0). Owns nothing; the
// layout must outlive the list. An index outside the layout raises std::out_of_range.
class TexPointList : public IPointList {
 public:
  TexPointList(int pointCount, const std::vector<double>* texCoords)
      : mPointCount(pointCount), mpTexCoords(texCoords) {}
  int GetPointCount() const override { return mPointCount; }
  Vector3 GetPointCoord(int i) const override {
    return Vector3(mpTexCoords->at(2 * static_cast<size_t>(i)),
                   mpTexCoords->at(2 * static_cast<size_t>(i) + 1), 0.0);
  }
  Vector3 GetPointNormal(int) const override { return Vector3(0.0, 0.0, 1.0); }
  Vector3 GetPointColor(int) const override { return Vector3(0.0, 0.0, 0.0); }
  bool HasNormal() const override { return false; }
  bool HasColor() const override { return false; }

 private:
  int mPointCount;
  const std::vector<double>* mpTexCoords;
};

}  // namespace RIR
