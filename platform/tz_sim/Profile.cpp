#include "platform/tz_sim/Profile.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_set>

namespace tzsim {

namespace {

namespace fs = std::filesystem;

// Whether a JSON number converts to T without undefined behaviour: a cast of a value outside
// the target's range (seed -1, frames 1e999, width 1e12) is undefined. Integers truncate
// toward zero as before.
template <typename T>
bool FitsProfileField(double v) {
  if (!std::isfinite(v)) return false;
  if constexpr (std::is_integral_v<T>) {
    // Both bounds are powers of two, exact in a double.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hiExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
    return v > lo - 1 && v < hiExclusive;
  } else {
    return std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max());
  }
}

// Field readers: a missing field keeps the default; a field of the wrong type is an error.
struct Reader {
  std::string& error;
  std::string where;

  bool Fail(const char* key, const char* what) {
    error = where + "." + key + ": " + what;
    return false;
  }
  bool Bool(const cJSON* o, const char* key, bool& v) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!it) return true;
    if (!cJSON_IsBool(it)) return Fail(key, "expected true or false");
    v = cJSON_IsTrue(it);
    return true;
  }
  template <typename T>
  bool Number(const cJSON* o, const char* key, T& v) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!it) return true;
    if (!cJSON_IsNumber(it)) return Fail(key, "expected a number");
    if (!FitsProfileField<T>(it->valuedouble)) return Fail(key, "number out of range");
    v = static_cast<T>(it->valuedouble);
    return true;
  }
  bool Text(const cJSON* o, const char* key, std::string& v) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!it) return true;
    if (!cJSON_IsString(it)) return Fail(key, "expected a text");
    v = it->valuestring;
    return true;
  }
  // [[format, width, height, fps], ...]
  bool Streams(const cJSON* o, const char* key, std::vector<tz::StreamInfo>& v) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!it) return true;
    if (!cJSON_IsArray(it)) return Fail(key, "expected a list of [format, width, height, fps]");
    v.clear();
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, it) {
      if (!cJSON_IsArray(e) || cJSON_GetArraySize(e) != 4) return Fail(key, "expected [format, width, height, fps]");
      double n[4];
      for (int i = 0; i < 4; ++i) {
        const cJSON* x = cJSON_GetArrayItem(e, i);
        if (!cJSON_IsNumber(x)) return Fail(key, "expected numbers");
        n[i] = x->valuedouble;
        if (!(i < 3 ? FitsProfileField<int>(n[i]) : FitsProfileField<float>(n[i])))
          return Fail(key, "number out of range");
      }
      v.push_back({static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<float>(n[3])});
    }
    return true;
  }
};

// "[lo, hi]" for a range error.
std::string ProfileRangeText(double lo, double hi) {
  auto text = [](double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  };
  return "[" + text(lo) + ", " + text(hi) + "]";
}

std::string Resolve(const std::string& baseDir, const std::string& path) {
  if (path.empty() || baseDir.empty() || fs::path(path).is_absolute()) return path;
  return (fs::path(baseDir) / path).lexically_normal().string();
}

bool ReadFailures(Reader& r, const cJSON* o, FailureSwitches& f) {
  if (!o) return true;
  if (!cJSON_IsObject(o)) return r.Fail("failures", "expected an object");
  return r.Bool(o, "connectFails", f.connectFails) && r.Bool(o, "getInfoFails", f.getInfoFails) &&
         r.Bool(o, "startStreamFails", f.startStreamFails) && r.Number(o, "depthFetchFailures", f.depthFetchFailures) &&
         r.Bool(o, "probeFailsAfterDepthFailures", f.probeFailsAfterDepthFailures) &&
         r.Bool(o, "corruptJpeg", f.corruptJpeg) && r.Bool(o, "shortFrames", f.shortFrames) &&
         r.Bool(o, "oneInfraredPlane", f.oneInfraredPlane) && r.Bool(o, "refuseSizeSwitch", f.refuseSizeSwitch) &&
         r.Bool(o, "setUserDataFails", f.setUserDataFails) &&
         r.Bool(o, "getUserDataFails", f.getUserDataFails) &&
         r.Number(o, "propertyReadFailures", f.propertyReadFailures) &&
         r.Number(o, "transferStallMs", f.transferStallMs) && r.Number(o, "makeStallMs", f.makeStallMs);
}

bool ReadPath(Reader& r, const cJSON* o, PathProfile& p) {
  if (!o) return true;
  if (!cJSON_IsObject(o)) return r.Fail("path", "expected an object");
  if (!r.Number(o, "targetHeight", p.targetHeight)) return false;
  if (!(r.Text(o, "kind", p.kind) && r.Number(o, "distance", p.distance) &&
        r.Number(o, "elevationDeg", p.elevationDeg) && r.Number(o, "degreesPerFrame", p.degreesPerFrame) &&
        r.Number(o, "frames", p.frames) && r.Bool(o, "loop", p.loop) && r.Number(o, "jumpFrame", p.jumpFrame) &&
        r.Number(o, "jumpDeg", p.jumpDeg) && r.Number(o, "amplitudeMm", p.amplitudeMm) &&
        r.Number(o, "amplitudeDeg", p.amplitudeDeg) && r.Text(o, "pace", p.pace) &&
        r.Number(o, "degreesPerSecond", p.degreesPerSecond) && r.Number(o, "swingAtSeconds", p.swingAtSeconds) &&
        r.Number(o, "swingDeg", p.swingDeg) && r.Number(o, "swingSeconds", p.swingSeconds) &&
        r.Number(o, "swingHoldSeconds", p.swingHoldSeconds)))
    return false;
  if (p.pace != "frames" && p.pace != "taken" && p.pace != "time")
    return r.Fail("path", "pace must be frames, taken or time");
  if (p.kind != "orbit" && p.kind != "orbit-jump" && p.kind != "swing" && p.kind != "hand-held" &&
      p.kind != "ground")
    return r.Fail("path", "kind must be orbit, orbit-jump, swing, hand-held or ground");
  if (p.frames < 1) return r.Fail("path", "frames must be at least 1");
  // A hand turns a scanner round an object well under a turn a second; the times stay within an
  // hour so that they convert to path frames exactly.
  const struct {
    const char* key;
    double value, lo, hi;
  } ranges[] = {{"degreesPerSecond", p.degreesPerSecond, -360, 360},
                {"swingAtSeconds", p.swingAtSeconds, 0, 3600},
                {"swingDeg", p.swingDeg, -180, 180},
                {"swingSeconds", p.swingSeconds, 0, 60},
                {"swingHoldSeconds", p.swingHoldSeconds, 0, 3600}};
  for (const auto& f : ranges)
    if (!(f.value >= f.lo && f.value <= f.hi))
      return r.Fail(f.key, ("must lie in " + ProfileRangeText(f.lo, f.hi)).c_str());
  return true;
}

bool ReadDevice(const cJSON* o, const std::string& baseDir, DeviceProfile& d, std::string& error, int index) {
  Reader r{error, "devices[" + std::to_string(index) + "]"};
  if (!cJSON_IsObject(o)) return r.Fail("", "expected an object");
  if (!(r.Text(o, "name", d.name) && r.Text(o, "serial", d.serial) && r.Text(o, "address", d.address) &&
        r.Text(o, "firmware", d.firmware) && r.Text(o, "algorithm", d.algorithm) && r.Bool(o, "present", d.present) &&
        r.Streams(o, "depthStreams", d.depthStreams) && r.Streams(o, "colorStreams", d.colorStreams) &&
        r.Text(o, "scene", d.scene) && r.Bool(o, "markers", d.markers) && r.Number(o, "seed", d.seed) &&
        r.Bool(o, "noise", d.noise) && r.Text(o, "replay", d.replayFolder) &&
        r.Number(o, "depthLatencyMs", d.depthLatencyMs) && r.Number(o, "colorLatencyMs", d.colorLatencyMs) &&
        r.Bool(o, "keys", d.keys) && r.Number(o, "exposureMin", d.exposureMin) &&
        r.Number(o, "exposureMax", d.exposureMax) && r.Number(o, "depthGain", d.depthGain) &&
        r.Number(o, "depthExposure", d.depthExposure) && r.Number(o, "depthFrameTime", d.depthFrameTime) &&
        r.Number(o, "colorGain", d.colorGain) && r.Number(o, "colorExposure", d.colorExposure) &&
        r.Number(o, "colorAutoExposure", d.colorAutoExposure) && r.Text(o, "wifiSsid", d.wifiSsid) &&
        r.Text(o, "wifiPsk", d.wifiPsk) && r.Number(o, "updateMs", d.updateMs) && r.Number(o, "rebootMs", d.rebootMs) &&
        r.Number(o, "restartMs", d.restartMs) && r.Bool(o, "restartReportsRemoval", d.restartReportsRemoval) &&
        r.Number(o, "trackingLostLimitSeconds", d.trackingLostLimitSeconds) &&
        ReadPath(r, cJSON_GetObjectItemCaseSensitive(o, "path"), d.path) &&
        ReadFailures(r, cJSON_GetObjectItemCaseSensitive(o, "failures"), d.failures)))
    return false;
  // At least a second: a path paced by the frames taken stamps them a second apart, so less would
  // end such a scan on its second lost frame. At most an hour, as the path's times.
  if (!(d.trackingLostLimitSeconds >= 1 && d.trackingLostLimitSeconds <= 3600))
    return r.Fail("trackingLostLimitSeconds", ("must lie in " + ProfileRangeText(1, 3600)).c_str());
  // The texts travel in 32-byte records with their NUL.
  for (const std::string* t : {&d.name, &d.serial, &d.address, &d.firmware, &d.algorithm})
    if (t->size() > 31) return r.Fail("", "texts have at most 31 characters");
  d.replayFolder = Resolve(baseDir, d.replayFolder);
  if (d.scene.rfind("mesh:", 0) == 0) d.scene = "mesh:" + Resolve(baseDir, d.scene.substr(5));
  else if (d.replayFolder.empty() && d.scene != "bumps" && d.scene != "shapes" && d.scene != "sphere")
    return r.Fail("scene", "must be bumps, shapes, sphere or mesh:<file>");
  return true;
}

// A profile is about 1 KB. The file name comes from a developer's command line or environment,
// where a slip cost much: /dev/zero was read for 2 GB in 3 s, and a FIFO without a writer
// blocked for ever. Only a regular file is read, and at most this much of it.
constexpr size_t kMaxProfileBytes = size_t(1) << 20;

// The whole file in text; false with the reason in error.
bool ReadProfileFile(const std::string& file, std::string& text, std::string& error) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one; a regular file ignores it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + file;
    return false;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string data;
  bool tooLarge = regular && st.st_size > static_cast<off_t>(kMaxProfileBytes);
  bool failed = false;
  // The size is counted as the file is read as well: it may grow after fstat.
  char buffer[16384];
  while (regular && !tooLarge) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    failed = got < 0;
    if (got <= 0) break;
    tooLarge = data.size() + static_cast<size_t>(got) > kMaxProfileBytes;
    data.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!regular) error = file + " is not a regular file";
  else if (tooLarge) error = file + " is larger than " + std::to_string(kMaxProfileBytes) + " bytes";
  else if (failed) error = "cannot read " + file;
  else text.swap(data);
  return regular && !tooLarge && !failed;
}

}  // namespace

bool DeviceProfile::HasColorCamera() const {
  if (serial.empty()) return false;
  char c = serial.back();
  return c >= '1' && c <= '9';
}

Configuration DefaultConfiguration() {
  Configuration c;
  c.devices.emplace_back();
  c.devices.back().keys = true;
  // The application's scanner keeps orbiting: a path that stops after its last pose leaves a
  // scan in the window with one viewpoint.
  c.devices.back().path.loop = true;
  return c;
}

bool ParseConfiguration(const std::string& json, const std::string& baseDir, Configuration& out, std::string& error) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) {
    error = "not a JSON object";
    return false;
  }
  Configuration c;
  const cJSON* devices = cJSON_GetObjectItemCaseSensitive(root.get(), "devices");
  if (!cJSON_IsArray(devices)) {
    error = "devices: expected a list";
    return false;
  }
  int index = 0;
  const cJSON* e = nullptr;
  // Sets, not a scan of the earlier devices: 100,000 devices took minutes that way.
  std::unordered_set<std::string> names, serials;
  cJSON_ArrayForEach(e, devices) {
    DeviceProfile d;
    if (!ReadDevice(e, baseDir, d, error, index++)) return false;
    if (!names.insert(d.name).second || !serials.insert(d.serial).second) {
      error = "device " + d.name + ": name and serial must be unique";
      return false;
    }
    c.devices.push_back(std::move(d));
  }
  const cJSON* timeline = cJSON_GetObjectItemCaseSensitive(root.get(), "timeline");
  if (timeline) {
    if (!cJSON_IsArray(timeline)) {
      error = "timeline: expected a list";
      return false;
    }
    index = 0;
    cJSON_ArrayForEach(e, timeline) {
      Reader r{error, "timeline[" + std::to_string(index++) + "]"};
      TimelineEvent t;
      std::string plug, unplug;
      if (!(r.Number(e, "atMs", t.atMs) && r.Text(e, "plug", plug) && r.Text(e, "unplug", unplug))) return false;
      if (plug.empty() == unplug.empty()) return r.Fail("plug", "give either plug or unplug");
      t.plug = !plug.empty();
      t.device = t.plug ? plug : unplug;
      if (names.count(t.device) == 0) return r.Fail("plug", "names no device");
      c.timeline.push_back(t);
    }
  }
  out = std::move(c);
  return true;
}

bool LoadConfiguration(const std::string& file, Configuration& out, std::string& error) {
  std::string text;
  if (!ReadProfileFile(file, text, error)) return false;
  return ParseConfiguration(text, fs::path(file).parent_path().string(), out, error);
}

}  // namespace tzsim
