#include "platform/scanner_sim/FrameSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/foundation/LogSystem.h"
#include "platform/scanner_sim/Calibration.h"

namespace SIM {

namespace fs = std::filesystem;

int32_t FrameTimestamp(int index, double fps) {
  if (!(fps > 0)) return 0;
  double ms = std::round(index * 1000.0 / fps);
  if (!(std::fabs(ms) < 9.2e18)) return 0;
  // A 32-bit millisecond clock wraps, as the device's does.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(ms)));
}

SyntheticSource::SyntheticSource(const Scene& scene, const ScannerRig& rig, CameraPath path,
                                 const NoiseModel& noise, double fps, const RenderOptions& options)
    : mRenderer(scene, rig), mPath(std::move(path)), mFps(fps), mOptions(options) {
  mRenderer.SetNoise(noise);
}

bool SyntheticSource::GetFrame(int index, FrameSet& out) {
  if (index < 0 || index >= mPath.Size()) return false;
  mRenderer.Render(mPath.At(index), index, out, mOptions);
  out.timestamp = FrameTimestamp(index, mFps);
  return true;
}

namespace {

bool ReadKeyValues(const std::string& path, std::map<std::string, double>& kv) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    double v;
    if (s >> key >> v) kv[key] = v;
  }
  return true;
}

// An image of exactly the expected size and type, or empty.
cv::Mat ReadImage(const fs::path& p, int flags, int type, int width, int height) {
  cv::Mat m = cv::imread(p.string(), flags);
  if (m.empty()) return m;
  if (m.type() != type || m.cols != width || m.rows != height) {
    RIR_LOG(1) << "ReplaySource: " << p.string() << " has size " << m.cols << " x " << m.rows
               << " or type " << m.type() << ", expected " << width << " x " << height;
    return cv::Mat();
  }
  return m;
}

}  // namespace

bool ReplaySource::Open(const std::string& folder) {
  mFolder = folder;
  mNames.clear();
  mPoses.clear();
  mHasPose.clear();
  std::map<std::string, double> kv;
  if (!ReadKeyValues((fs::path(folder) / "intrinsics.txt").string(), kv)) {
    RIR_LOG(1) << "ReplaySource: no intrinsics.txt in " << folder;
    return false;
  }
  for (const char* key : {"width", "height", "fx", "fy", "cx", "cy"}) {
    if (!kv.count(key)) {
      RIR_LOG(1) << "ReplaySource: intrinsics.txt lacks " << key;
      return false;
    }
  }
  auto get = [&](const std::string& k, double def) { return kv.count(k) ? kv[k] : def; };
  mRig = ScannerRig();
  mRig.depth = Intrinsics{static_cast<int>(kv["width"]), static_cast<int>(kv["height"]), kv["fx"], kv["fy"],
                          kv["cx"], kv["cy"]};
  mRig.color = Intrinsics{static_cast<int>(get("color_width", mRig.depth.width)),
                          static_cast<int>(get("color_height", mRig.depth.height)),
                          get("color_fx", mRig.depth.fx), get("color_fy", mRig.depth.fy),
                          get("color_cx", mRig.depth.cx), get("color_cy", mRig.depth.cy)};
  if (!kv.count("color_fx")) mRig.colorInDepth = Pose::Identity();
  mRig.baseline = get("baseline", mRig.baseline);
  mSourceUnit = get("depth_unit_mm", 1.0);
  mFps = get("fps", 30.0);
  if (!mRig.depth.IsValid() || !mRig.color.IsValid() || !(mSourceUnit > 0) ||
      mRig.depth.width > 16384 || mRig.depth.height > 16384) {
    RIR_LOG(1) << "ReplaySource: invalid intrinsics in " << folder;
    return false;
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(folder) / "depth", ec)) {
    if (e.is_regular_file() && e.path().extension() == ".png") mNames.push_back(e.path().stem().string());
  }
  std::sort(mNames.begin(), mNames.end());
  if (mNames.empty()) {
    RIR_LOG(1) << "ReplaySource: no depth frames in " << folder;
    return false;
  }
  fs::path poses = fs::path(folder) / "poses.txt";
  if (fs::exists(poses) && !ReadPoses(poses.string(), mPoses, mHasPose)) {
    RIR_LOG(1) << "ReplaySource: unreadable poses.txt in " << folder;
    return false;
  }
  return true;
}

bool ReplaySource::GetFrame(int index, FrameSet& out) {
  if (index < 0 || index >= FrameCount()) return false;
  const fs::path root(mFolder);
  const std::string& name = mNames[index];
  const int w = mRig.depth.width, h = mRig.depth.height;
  cv::Mat d = ReadImage(root / "depth" / (name + ".png"), cv::IMREAD_UNCHANGED, CV_16UC1, w, h);
  if (d.empty()) {
    RIR_LOG(1) << "ReplaySource: cannot read depth frame " << name;
    return false;
  }
  out = FrameSet();
  out.index = index;
  out.timestamp = FrameTimestamp(index, mFps);
  out.depthWidth = w;
  out.depthHeight = h;
  out.depth.resize(static_cast<size_t>(w) * h);
  const double scale = mSourceUnit / mRig.depthUnit;
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = d.ptr<uint16_t>(y);
    for (int x = 0; x < w; ++x) {
      double v = std::round(row[x] * scale);
      out.depth[static_cast<size_t>(y) * w + x] = (v >= 1 && v <= 65534) ? static_cast<uint16_t>(v) : 0;
    }
  }
  fs::path irl = root / "ir_left" / (name + ".png"), irr = root / "ir_right" / (name + ".png");
  if (fs::exists(irl) && fs::exists(irr)) {
    cv::Mat l = ReadImage(irl, cv::IMREAD_UNCHANGED, CV_8UC1, w, h);
    cv::Mat r = ReadImage(irr, cv::IMREAD_UNCHANGED, CV_8UC1, w, h);
    if (l.empty() || r.empty()) return false;
    out.irLeft.assign(l.data, l.data + l.total());
    out.irRight.assign(r.data, r.data + r.total());
  }
  for (const char* ext : {".jpg", ".png"}) {
    fs::path c = root / "color" / (name + ext);
    if (!fs::exists(c)) continue;
    cv::Mat bgr = ReadImage(c, cv::IMREAD_COLOR, CV_8UC3, mRig.color.width, mRig.color.height);
    if (bgr.empty()) return false;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    out.color.assign(rgb.data, rgb.data + rgb.total() * 3);
    out.colorWidth = rgb.cols;
    out.colorHeight = rgb.rows;
    break;
  }
  if (static_cast<size_t>(index) < mHasPose.size() && mHasPose[index]) out.pose = ToMatrix4x4(mPoses[index]);
  return true;
}

bool WriteSequence(const std::string& folder, FrameSource& source, const SequenceWriteOptions& options) {
  const fs::path root(folder);
  std::error_code ec;
  for (const char* sub : {"depth", "ir_left", "ir_right", "color"}) {
    fs::create_directories(root / sub, ec);
    if (ec) {
      RIR_LOG(1) << "WriteSequence: cannot create " << (root / sub).string();
      return false;
    }
  }
  const ScannerRig& rig = source.Rig();
  if (!WriteCalibrationFiles(folder, rig)) return false;
  {
    std::ofstream in((root / "intrinsics.txt").string(), std::ios::trunc);
    char buf[64];
    auto put = [&](const char* k, double v) {
      std::snprintf(buf, sizeof(buf), "%s %.17g\n", k, v);
      in << buf;
    };
    put("width", rig.depth.width);
    put("height", rig.depth.height);
    put("fx", rig.depth.fx);
    put("fy", rig.depth.fy);
    put("cx", rig.depth.cx);
    put("cy", rig.depth.cy);
    put("depth_unit_mm", rig.depthUnit);
    put("fps", source.Fps());
    put("baseline", rig.baseline);
    put("color_width", rig.color.width);
    put("color_height", rig.color.height);
    put("color_fx", rig.color.fx);
    put("color_fy", rig.color.fy);
    put("color_cx", rig.color.cx);
    put("color_cy", rig.color.cy);
    in.flush();
    if (!in) {
      RIR_LOG(1) << "WriteSequence: cannot write intrinsics.txt in " << folder;
      return false;
    }
  }
  CameraPath poses;
  bool allPoses = true;
  FrameSet f;
  char name[32];
  for (int i = 0; i < source.FrameCount(); ++i) {
    if (!source.GetFrame(i, f)) {
      RIR_LOG(1) << "WriteSequence: frame " << i << " not available";
      return false;
    }
    std::snprintf(name, sizeof(name), "%06d", i);
    bool ok = cv::imwrite((root / "depth" / (std::string(name) + ".png")).string(),
                          cv::Mat(f.depthHeight, f.depthWidth, CV_16UC1, f.depth.data()));
    if (ok && !f.irLeft.empty() && !f.irRight.empty()) {
      ok = cv::imwrite((root / "ir_left" / (std::string(name) + ".png")).string(),
                       cv::Mat(f.depthHeight, f.depthWidth, CV_8UC1, f.irLeft.data())) &&
           cv::imwrite((root / "ir_right" / (std::string(name) + ".png")).string(),
                       cv::Mat(f.depthHeight, f.depthWidth, CV_8UC1, f.irRight.data()));
    }
    if (ok && !f.color.empty()) {
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(f.colorHeight, f.colorWidth, CV_8UC3, f.color.data()), bgr, cv::COLOR_RGB2BGR);
      if (options.colorJpeg)
        ok = cv::imwrite((root / "color" / (std::string(name) + ".jpg")).string(), bgr,
                         {cv::IMWRITE_JPEG_QUALITY, options.jpegQuality});
      else
        ok = cv::imwrite((root / "color" / (std::string(name) + ".png")).string(), bgr);
    }
    if (!ok) {
      RIR_LOG(1) << "WriteSequence: cannot write frame " << i << " into " << folder;
      return false;
    }
    if (f.pose.IsEmpty()) allPoses = false;
    else poses.Add(FromMatrix4x4(f.pose));
  }
  if (allPoses && poses.Size() > 0 && !WritePoses((root / "poses.txt").string(), poses)) return false;
  return true;
}

}  // namespace SIM
