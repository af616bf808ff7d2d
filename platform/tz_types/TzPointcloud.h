#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// The camera SDK's plain records: the point-cloud record the 3D view reads and the float triple
// the depth colour map uses. The SDK header includes this one, so both meet in one definition;
// the layouts are what callers rely on.
namespace tz {

// Three floats, laid out like osg::Vec3f so that whole arrays can be copied in one go.
struct float3 {
  float x = 0, y = 0, z = 0;
};
static_assert(sizeof(float3) == 12, "float3 must be three packed floats");

// One texture coordinate, relative to the colour frame: 0..1 inside it.
struct float2 {
  float u = 0, v = 0;
};
static_assert(sizeof(float2) == 8, "float2 must be two packed floats");

// Points, texture coordinates (one pair per point as delivered; other counts are tolerated by
// readers), normals (at least as many as points) and one unused 64-bit field. Copies are deep:
// a copy owns copies of the three arrays.
class Pointcloud {
 public:
  Pointcloud() = default;

  int size() const { return static_cast<int>(points_.size()); }
  int texcoordCount() const { return static_cast<int>(texcoords_.size()); }
  int normalCount() const { return static_cast<int>(normals_.size()); }

  const float3* points() const { return points_.data(); }
  const float2* texcoords() const { return texcoords_.data(); }
  const float3* normals() const { return normals_.data(); }
  float3* points() { return points_.data(); }
  float2* texcoords() { return texcoords_.data(); }
  float3* normals() { return normals_.data(); }

  // Resize each array; new entries are zero.
  void resize(int points, int texcoords, int normals) {
    points_.resize(points);
    texcoords_.resize(texcoords);
    normals_.resize(normals);
  }

  uint64_t reserved = 0;  // not used by the application

 private:
  std::vector<float3> points_;
  std::vector<float2> texcoords_;
  std::vector<float3> normals_;
};

}  // namespace tz
