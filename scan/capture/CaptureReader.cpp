// The capture-folder readers of QuenbyUtils and the calibration transform they share. They sit
// in their own library because they call the SLAM facade (qn_slam), which uses qn_utils.

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// Depth image size of a capture folder that has only the projection record.
constexpr int kPicWidth = 640;
constexpr int kPicHeight = 400;

// Fills the record only when the file holds all its bytes; a short or missing file leaves it
// as it was, so a partial record never mixes with the defaults.
template <typename Record>
bool ReadRecord(const std::string& path, Record& record) {
  Record read{};
  // Optional files: a missing one is no error worth a line.
  if (!FileUtils::IsFileExists(path.c_str())) return false;
  if (FileUtils::LoadByteData(path.c_str(), int(sizeof(Record)), reinterpret_cast<char*>(&read)) !=
      int(sizeof(Record)))
    return false;
  record = read;
  return true;
}

struct DepthIntrinsics {
  int width = 0, height = 0;
  float fx = 0, fy = 0, cx = 0, cy = 0;
};

// "Pl.bin", or without it "P.bin" for a 640 x 400 image. False when neither was read: then
// every point would divide by fx = 0.
bool ReadIntrinsics(const std::string& folder, DepthIntrinsics& k) {
  st_pl_matrix pl{};
  if (ReadRecord(FileUtils::ConcatPaths(folder, "Pl.bin"), pl)) {
    k = DepthIntrinsics{pl.width, pl.height, pl.K[0], pl.K[4], pl.K[2], pl.K[5]};
    return true;
  }
  st_p_matrix p{};
  if (ReadRecord(FileUtils::ConcatPaths(folder, "P.bin"), p)) {
    k = DepthIntrinsics{kPicWidth, kPicHeight, p.P[0], p.P[5], p.P[2], p.P[6]};
    return true;
  }
  return false;
}

st_rt_matrix IdentityRt() {
  st_rt_matrix rt{};
  rt.R[0] = rt.R[4] = rt.R[8] = 1;
  return rt;
}

RIR::Vector3 ToVector3(const st_vector3f& v) { return RIR::Vector3(v.x, v.y, v.z); }

}  // namespace

void QuenbyUtils::TranformPointCloudByRT(std::shared_ptr<RIR::PointCloud>& cloud,
                                         const st_rt_matrix& rt, const st_rt_matrix& pose,
                                         const char*) {
  if (!cloud) return;
  RIR::Matrix4x4 t, r, p;
  t.InitIdentityTransform();
  r.InitIdentityTransform();
  p.InitIdentityTransform();
  for (int i = 0; i < 3; ++i) {
    t.SetValue(i, 3, rt.T[i]);
    p.SetValue(i, 3, pose.T[i]);
    for (int j = 0; j < 3; ++j) {
      r.SetValue(i, j, rt.R[3 * i + j]);
      p.SetValue(i, j, pose.R[3 * i + j]);
    }
  }
  // Into the colour camera (translation first, then rotation), then by the colour pose.
  const RIR::Matrix4x4 m = p * r * t;
  RIRWrapper::TransformPointCloudEx(cloud.get(), &m);
}

int QuenbyUtils::Parse2RIRData(int, const char* folder, std::shared_ptr<RIR::PointCloud>& cloud,
                               std::shared_ptr<RIR::ImageInfo>& image, std::vector<int>& pixels,
                               std::vector<int>&, const char* posePath) {
  RIRWrapper::LazyInit("");
  const std::string base = folder ? folder : "";
  DepthIntrinsics k;
  if (!ReadIntrinsics(base, k)) {
    QN_LOG_ERROR("Parse2RIRData: no Pl.bin or P.bin in %s", base.c_str());
    return -2;
  }
  st_rt_matrix rt = IdentityRt(), pose = IdentityRt();
  st_prgb_matrix prgb{};
  ReadRecord(FileUtils::ConcatPaths(base, "Prgb.bin"), prgb);
  ReadRecord(FileUtils::ConcatPaths(base, "LC_RT.bin"), rt);
  const bool hasPose = posePath && ReadRecord(posePath, pose);

  std::vector<float> depths;
  std::vector<st_vector3f> points, normals;
  LoadDepthData(FileUtils::ConcatPaths(base, "DEPTH.raw").c_str(), k.width, k.height, k.fx, k.fy,
                k.cx, k.cy, depths, points);
  CalcNormals(k.width, k.height, points, normals);
  std::vector<st_texture> textures;
  std::vector<int> outside;
  CalcTextures(k.width, k.height, rt, prgb, points, depths, textures, outside);
  std::vector<char> isOutside(points.size(), 0);
  for (int i : outside)
    if (i >= 0 && size_t(i) < isOutside.size()) isOutside[size_t(i)] = 1;

  if (!image) image = std::make_shared<RIR::ImageInfo>();
  const cv::Mat colour = cv::imread(FileUtils::ConcatPaths(base, "RGB.jpg"), cv::IMREAD_COLOR);
  ImageUtils::CVImage2RIRImage(colour, *image, true, false);
  const int colourWidth = image->width, colourHeight = image->height;

  if (!cloud) cloud = std::make_shared<RIR::PointCloud>();
  size_t valid = 0;
  for (float z : depths) valid += (z > 0.1f);
  cloud->ReservePoint(cloud->GetPointCount() + static_cast<int>(valid));
  pixels.reserve(pixels.size() + 2 * valid);
  cloud->SetHasNormal(true);
  for (int x = 0; x < k.width; ++x) {
    for (int y = 0; y < k.height; ++y) {
      const size_t i = size_t(y) * size_t(k.width) + size_t(x);
      if (!(points[i].z > 0.1f) || isOutside[i]) continue;
      const st_vector3f& n = normals[i];
      if (n.x * n.x + n.y * n.y + n.z * n.z < 0.01f) continue;
      const int px = static_cast<int>(textures[i].u * colourWidth + 0.5f);
      const int py = static_cast<int>(textures[i].v * colourHeight + 0.5f);
      pixels.push_back(std::min(px, colourWidth - 1));
      pixels.push_back(std::min(py, colourHeight - 1));
      cloud->InsertPoint(ToVector3(points[i]), ToVector3(n));
    }
  }

  if (hasPose) {
    if (RIR::PointCloudNormal::Compute(cloud.get(), nullptr, true, 9, nullptr) != 0) return -2;
    TranformPointCloudByRT(cloud, rt, pose, "");
    QN_LOG_INFO("Calc Pos");
  }
  RIRWrapper::RemoveIsolation(cloud.get(), nullptr, &pixels, 0.01f, 20, 90);
  return 0;
}

int QuenbyUtils::Parse2GridPointCloud(const char* depthPath, const char* folder,
                                      RIR::PointCloud* cloud) {
  RIRWrapper::LazyInit("");
  if (!cloud) return -2;
  const std::string base = folder ? folder : "";
  DepthIntrinsics k;
  if (!ReadIntrinsics(base, k)) {
    QN_LOG_ERROR("Parse2GridPointCloud: no Pl.bin or P.bin in %s", base.c_str());
    return -2;
  }
  std::vector<float> depths;
  std::vector<st_vector3f> points;
  LoadDepthData(depthPath, k.width, k.height, k.fx, k.fy, k.cx, k.cy, depths, points);
  cloud->InitGrid(k.width, k.height);
  for (int y = 0; y < k.height; ++y) {
    for (int c = 0; c < k.width; ++c) {
      const size_t i = size_t(y) * size_t(k.width) + size_t(c);
      // Mirrored on purpose: depth column 0 lands in grid column width - 1.
      if (depths[i] > 0.01f) cloud->SetGridCoord(k.width - 1 - c, y, ToVector3(points[i]));
    }
  }
  return 0;
}

}  // namespace QN
