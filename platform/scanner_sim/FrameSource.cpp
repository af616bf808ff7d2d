/*
 * Supplies frame sets from two kinds of source and writes any source out as a recording folder.
 * SyntheticSource renders frames along a camera path. ReplaySource reads a folder holding
 * intrinsics.txt, the depth, ir_left, ir_right and color image folders and an optional poses.txt.
 * WriteSequence produces that layout together with the calibration files. ReplaySource::Open fills
 * the rig, frame names and poses that GetFrame then uses, so it must succeed first.
 */
#include "platform/scanner_sim/FrameSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/SaveFile.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/detail/ImageCodec.h"

namespace SIM {

namespace fs = std::filesystem;

int32_t FrameTimestamp(int index, double fps) {
  // A zero, negative or NaN rate gives 0. Example: frame 45 at 30 fps is 1500 ms.
  if (!(fps > 0)) return 0;
  double ms = std::round(index * 1000.0 / fps);
  // A NaN value, or one too large for int64, gives 0 instead of an undefined conversion.
  if (!(std::fabs(ms) < 9.2e18)) return 0;
  // A 32-bit millisecond clock wraps, as the device's does.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(ms)));
}

SyntheticSource::SyntheticSource(const Scene& scene, const ScannerRig& rig, CameraPath path,
                                 const NoiseModel& noise, double fps, const RenderOptions& options)
    : mRenderer(scene, rig), mPath(std::move(path)), mFps(fps), mOptions(options) {
  // The noise model is set once, so every frame rendered afterwards uses it.
  mRenderer.SetNoise(noise);
}

bool SyntheticSource::GetFrame(int index, FrameSet& out) {
  if (index < 0 || index >= mPath.Size()) return false;
  mRenderer.Render(mPath.At(index), index, out, mOptions);
  // Set after rendering, so it replaces whatever the renderer stored in out.
  out.timestamp = FrameTimestamp(index, mFps);
  return true;
}

namespace {

// "key value" lines; the value is kept as text and checked where it is used.
bool ReadKeyValues(const std::string& path, std::map<std::string, std::string>& kv) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key, value;
    // Only the first two tokens count. A line with a single token is skipped, and a repeated key
    // keeps its last value.
    if (s >> key >> value) kv[key] = value;
  }
  return true;
}

// The recorded files of an image are small: a frame's file may hold its raw pixels several
// times over (a PNG of noise) but not more.
size_t MaxImageFileBytes(int width, int height, int bytesPerPixel) {
  // Example: a 640 x 480 16-bit depth image may take at most 16 MiB plus 4 * 640 * 480 * 2 =
  // 2457600 bytes.
  return (size_t(16) << 20) + size_t(4) * width * height * bytesPerPixel;
}

// An image of exactly the expected size and type, or empty (after a log line). The file is
// decoded as the format its name says, and its header size is checked before decoding.
cv::Mat ReadImage(const fs::path& p, int flags, int type, int width, int height) {
  const std::string name = p.string();
  detail::ImageKind kind;
  std::vector<uint8_t> bytes;
  std::string why;
  cv::Mat m;
  // why carries the reason from whichever step refused the file into the log line below.
  if (!detail::ImageKindOfName(name, kind)) {
    why = "not a .png or .jpg name";
  } else if (detail::ReadFileBytes(name, MaxImageFileBytes(width, height, static_cast<int>(CV_ELEM_SIZE(type))),
                                   bytes, why)) {
    m = detail::DecodeImage(bytes.data(), bytes.size(), kind, flags, width, height, why);
  }
  if (m.empty()) {
    RIR_LOG(1) << "ReplaySource: " << name << " refused: " << why;
    return m;
  }
  // A decoded file that differs in size or type is refused as well; for depth, only a
  // single-channel 16-bit image matches CV_16UC1.
  if (m.type() != type || m.cols != width || m.rows != height) {
    RIR_LOG(1) << "ReplaySource: " << name << " has size " << m.cols << " x " << m.rows
               << " or type " << m.type() << ", expected " << width << " x " << height;
    return cv::Mat();
  }
  return m;
}

// Reads one value of intrinsics.txt: a finite number in [lo, hi] (and whole when asked).
// Absent keys give def; a present key with a bad value refuses the folder with a line.
class IntrinsicsValues {
 public:
  IntrinsicsValues(const std::map<std::string, std::string>& kv, const std::string& folder)
      : mKv(kv), mFolder(folder) {}
  bool Has(const std::string& key) const { return mKv.count(key) != 0; }
  bool Get(const std::string& key, double lo, double hi, bool whole, double def, double& out) const {
    auto it = mKv.find(key);
    if (it == mKv.end()) {
      out = def;
      return true;
    }
    const char* text = it->second.c_str();
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // The number must use the whole text, so "12abc" and "" are refused. NaN and infinity fail
    // isfinite. For a whole number, a width of 640.5 is refused.
    if (end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi || (whole && v != std::floor(v))) {
      RIR_LOG(1) << "ReplaySource: intrinsics.txt in " << mFolder << ": " << key << " " << it->second
                 << " is not " << (whole ? "a whole number" : "a number") << " in [" << lo << ", " << hi << "]";
      return false;
    }
    out = v;
    return true;
  }

 private:
  // References only: the map and the folder name must outlive the object, as they do inside Open.
  const std::map<std::string, std::string>& mKv;
  const std::string& mFolder;
};

constexpr double kMaxImageSide = 16384;
constexpr double kMaxFocal = 1e6;  // pixels

// Width, height, fx, fy, cx, cy of one camera under the prefix ("" or "color_"); the
// defaults are used for absent keys.
bool ReadCamera(const IntrinsicsValues& values, const std::string& prefix, const Intrinsics& def, Intrinsics& k) {
  double w, h, fx, fy, cx, cy;
  if (!values.Get(prefix + "width", 1, kMaxImageSide, true, def.width, w) ||
      !values.Get(prefix + "height", 1, kMaxImageSide, true, def.height, h) ||
      !values.Get(prefix + "fx", 1e-6, kMaxFocal, false, def.fx, fx) ||
      !values.Get(prefix + "fy", 1e-6, kMaxFocal, false, def.fy, fy) ||
      // The principal point lies in the image.
      !values.Get(prefix + "cx", 0, w, false, def.cx, cx) || !values.Get(prefix + "cy", 0, h, false, def.cy, cy)) {
    return false;
  }
  // The whole-number check makes these int casts exact.
  k = Intrinsics{static_cast<int>(w), static_cast<int>(h), fx, fy, cx, cy};
  return true;
}

// Gives the frame set the state of a new one. Plain assignment of a new FrameSet cannot
// empty a pose that was set (an empty matrix is never assigned over a filled one).
void ResetFrame(FrameSet& f) {
  f.~FrameSet();
  new (&f) FrameSet();
}

}  // namespace

bool ReplaySource::Open(const std::string& folder) {
  // Names and poses are cleared first, so a failed Open never keeps frames or poses from an
  // earlier folder.
  mFolder = folder;
  mNames.clear();
  mPoses.clear();
  mHasPose.clear();
  std::map<std::string, std::string> kv;
  if (!ReadKeyValues((fs::path(folder) / "intrinsics.txt").string(), kv)) {
    RIR_LOG(1) << "ReplaySource: no intrinsics.txt in " << folder;
    return false;
  }
  // Only the six depth-camera keys are required; the colour, baseline, unit and fps keys take
  // defaults.
  for (const char* key : {"width", "height", "fx", "fy", "cx", "cy"}) {
    if (!kv.count(key)) {
      RIR_LOG(1) << "ReplaySource: intrinsics.txt lacks " << key;
      return false;
    }
  }
  const IntrinsicsValues values(kv, folder);
  mRig = ScannerRig();
  const double defaultBaseline = mRig.baseline;
  // The colour camera defaults to the depth camera just read, so a file without color_ keys
  // describes a single shared camera.
  if (!ReadCamera(values, "", Intrinsics(), mRig.depth) || !ReadCamera(values, "color_", mRig.depth, mRig.color) ||
      !values.Get("baseline", 1e-3, 1000, false, defaultBaseline, mRig.baseline) ||
      // From a micrometre to a decimetre per unit: beyond that no 16-bit depth is useful.
      !values.Get("depth_unit_mm", 1e-3, 100, false, 1.0, mSourceUnit) ||
      !values.Get("fps", 1e-3, 1000, false, 30.0, mFps)) {
    return false;
  }
  // Without colour intrinsics, the colour camera is placed at the depth camera.
  if (!values.Has("color_fx")) mRig.colorInDepth = Pose::Identity();
  std::error_code ec;
  // A missing depth folder sets ec and yields no entries, which the empty check below reports.
  for (const auto& e : fs::directory_iterator(fs::path(folder) / "depth", ec)) {
    if (e.is_regular_file() && e.path().extension() == ".png") mNames.push_back(e.path().stem().string());
  }
  // Names sort as text, so frame order follows zero-padded names such as 000012; unpadded names
  // would put 10 before 2.
  std::sort(mNames.begin(), mNames.end());
  if (mNames.empty()) {
    RIR_LOG(1) << "ReplaySource: no depth frames in " << folder;
    return false;
  }
  fs::path poses = fs::path(folder) / "poses.txt";
  // poses.txt may be absent, but one that exists must parse fully, with every index below the
  // frame count.
  if (fs::exists(poses) && !ReadPoses(poses.string(), mPoses, mHasPose, FrameCount())) {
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
  // Depth must be a single-channel 16-bit image of exactly the depth camera's size.
  cv::Mat d = ReadImage(root / "depth" / (name + ".png"), cv::IMREAD_UNCHANGED, CV_16UC1, w, h);
  if (d.empty()) {
    RIR_LOG(1) << "ReplaySource: cannot read depth frame " << name;
    return false;
  }
  // Reset only after the depth image was read, so a refused depth image leaves out untouched. A
  // later infrared or colour failure returns false with out partly filled.
  ResetFrame(out);
  out.index = index;
  out.timestamp = FrameTimestamp(index, mFps);
  out.depthWidth = w;
  out.depthHeight = h;
  out.depth.resize(static_cast<size_t>(w) * h);
  // Converts from the recording's unit to the rig's: with depth_unit_mm 0.1 and a rig unit of 1, a
  // stored 2500 becomes 250.
  const double scale = mSourceUnit / mRig.depthUnit;
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = d.ptr<uint16_t>(y);
    for (int x = 0; x < w; ++x) {
      double v = std::round(row[x] * scale);
      // Values that round below 1 or above 65534 become 0, so the output never holds 65535.
      out.depth[static_cast<size_t>(y) * w + x] = (v >= 1 && v <= 65534) ? static_cast<uint16_t>(v) : 0;
    }
  }
  fs::path irl = root / "ir_left" / (name + ".png"), irr = root / "ir_right" / (name + ".png");
  // Infrared is read only when both images exist; a single one is ignored.
  if (fs::exists(irl) && fs::exists(irr)) {
    cv::Mat l = ReadImage(irl, cv::IMREAD_UNCHANGED, CV_8UC1, w, h);
    cv::Mat r = ReadImage(irr, cv::IMREAD_UNCHANGED, CV_8UC1, w, h);
    if (l.empty() || r.empty()) return false;
    out.irLeft.assign(l.data, l.data + l.total());
    out.irRight.assign(r.data, r.data + r.total());
  }
  // A .jpg colour image is taken before a .png of the same frame, and only the first found is
  // read.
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
  // A frame without a pose line keeps the empty pose left by the reset.
  if (static_cast<size_t>(index) < mHasPose.size() && mHasPose[index]) out.pose = ToMatrix4x4(mPoses[index]);
  return true;
}

namespace {

// The subfolders that WriteSequence fills and ClearRecording empties.
const char* const kFrameFolders[] = {"depth", "ir_left", "ir_right", "color"};

// The files a replay reads: the images of the frame folders and the named files on top.
bool IsRecordingFile(const fs::path& p, bool inFrameFolder) {
  if (inFrameFolder) {
    detail::ImageKind kind;
    return detail::ImageKindOfName(p.filename().string(), kind);
  }
  const std::string n = p.filename().string();
  if (n == "intrinsics.txt" || n == "poses.txt") return true;
  // The names come from MakeCalibrationFiles, so this list matches what WriteCalibrationFiles
  // writes; the rig's values do not affect the names.
  for (const CalibrationFile& f : MakeCalibrationFiles(ScannerRig()))
    if (n == f.name) return true;
  return false;
}

// Removes an earlier recording's files (and nothing else) so that two recordings never mix.
bool ClearRecording(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  // A missing subfolder sets ec and yields no entries, so a partial recording is cleared as well.
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.is_regular_file() && IsRecordingFile(e.path(), false)) doomed.push_back(e.path());
  for (const char* sub : kFrameFolders) {
    for (const auto& e : fs::directory_iterator(root / sub, ec))
      if (e.is_regular_file() && IsRecordingFile(e.path(), true)) doomed.push_back(e.path());
  }
  // All paths are collected before any removal, so deleting does not disturb the directory
  // iteration.
  for (const fs::path& p : doomed) {
    // A file that vanished in the meantime makes remove return false, which also stops the clear.
    if (!fs::remove(p, ec) || ec) {
      RIR_LOG(1) << "WriteSequence: cannot remove " << p.string();
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteSequence(const std::string& folder, FrameSource& source, const SequenceWriteOptions& options) {
  const fs::path root(folder);
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
    if (!options.replace) {
      RIR_LOG(1) << "WriteSequence: " << folder << " is not empty; a recording is written only into an empty "
                 << "folder unless it may replace the recording there";
      return false;
    }
    // ClearRecording keeps any file that is not part of a recording, so after a replace the folder
    // may still hold other files.
    if (!ClearRecording(root)) return false;
  }
  for (const char* sub : kFrameFolders) {
    // A folder that already exists is no error for create_directories.
    fs::create_directories(root / sub, ec);
    if (ec) {
      RIR_LOG(1) << "WriteSequence: cannot create " << (root / sub).string();
      return false;
    }
  }
  const ScannerRig& rig = source.Rig();
  if (!WriteCalibrationFiles(folder, rig)) return false;
  {
    std::string text;
    char buf[64];
    auto put = [&](const char* k, double v) {
      // %.17g keeps each value exact, so Open reads back the same numbers.
      std::snprintf(buf, sizeof(buf), "%s %.17g\n", k, v);
      text += buf;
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
    if (!RIR::SaveFileContent((root / "intrinsics.txt").string(), text.data(), text.size())) {
      RIR_LOG(1) << "WriteSequence: cannot write intrinsics.txt in " << folder;
      return false;
    }
  }
  CameraPath poses;
  bool allPoses = true;
  // One FrameSet is reused for all frames.
  FrameSet f;
  char name[32];
  for (int i = 0; i < source.FrameCount(); ++i) {
    if (!source.GetFrame(i, f)) {
      RIR_LOG(1) << "WriteSequence: frame " << i << " not available";
      return false;
    }
    // Six-digit zero-padded names such as 000042 sort as text in frame order when they are
    // replayed.
    std::snprintf(name, sizeof(name), "%06d", i);
    bool ok = detail::SaveImage((root / "depth" / (std::string(name) + ".png")).string(),
                                cv::Mat(f.depthHeight, f.depthWidth, CV_16UC1, f.depth.data()));
    if (ok && !f.irLeft.empty() && !f.irRight.empty()) {
      ok = detail::SaveImage((root / "ir_left" / (std::string(name) + ".png")).string(),
                             cv::Mat(f.depthHeight, f.depthWidth, CV_8UC1, f.irLeft.data())) &&
           detail::SaveImage((root / "ir_right" / (std::string(name) + ".png")).string(),
                             cv::Mat(f.depthHeight, f.depthWidth, CV_8UC1, f.irRight.data()));
    }
    if (ok && !f.color.empty()) {
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(f.colorHeight, f.colorWidth, CV_8UC3, f.color.data()), bgr, cv::COLOR_RGB2BGR);
      if (options.colorJpeg)
        ok = detail::SaveImage((root / "color" / (std::string(name) + ".jpg")).string(), bgr,
                               {cv::IMWRITE_JPEG_QUALITY, options.jpegQuality});
      else
        ok = detail::SaveImage((root / "color" / (std::string(name) + ".png")).string(), bgr);
    }
    if (!ok) {
      RIR_LOG(1) << "WriteSequence: cannot write frame " << i << " into " << folder;
      return false;
    }
    // One frame without a pose clears allPoses, and then no poses.txt is written at all.
    if (f.pose.IsEmpty()) allPoses = false;
    else poses.Add(FromMatrix4x4(f.pose));
  }
  // Poses are added in frame order, so the indices WritePoses writes, 0, 1, 2, ..., match the
  // frame numbers.
  if (allPoses && poses.Size() > 0 && !WritePoses((root / "poses.txt").string(), poses)) return false;
  return true;
}

}  // namespace SIM
