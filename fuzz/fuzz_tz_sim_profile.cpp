// libFuzzer target for the simulated scanner's profile reader: the input is a configuration
// file, read with LoadConfiguration (relative paths against its folder).
//   FUZZ_WRITE_SEEDS=DIR fuzz_tz_sim_profile   copies the test profiles as seeds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/tz_sim/Profile.h"

namespace {

// Fixed per process: the scratch path plus ".json". Each input overwrites it, and relative paths
// in the profile resolve against its folder.
std::string gFile;

// The four test profiles are copied from ORVANE_TEST_DATA_DIR; one that cannot be read becomes an
// empty seed, because FuzzReadFile returns an empty string. A further seed sets device, stream,
// path, failure and timeline keys together.
void WriteProfileSeeds(const std::string& dir) {
  for (const char* name : {"profiles.json", "hotplug.json", "failures.json", "replay.json"}) {
    FuzzWriteSeed(dir, name, -1, FuzzReadFile(std::string(ORVANE_TEST_DATA_DIR "/tz_sim/") + name));
  }
  FuzzWriteSeed(dir, "every_field", -1,
                R"({"devices": [{"name": "d", "serial": "S1", "address": "usb:9", "present": false,
 "depthStreams": [[3, 64, 40, 5]], "colorStreams": [[0, 64, 48, 30], [1, 32, 24, 5]],
 "scene": "sphere", "markers": false, "seed": 7, "noise": false, "keys": true,
 "depthLatencyMs": 10, "colorLatencyMs": 5, "exposureMin": 2, "exposureMax": 900,
 "updateMs": 10, "rebootMs": 20, "restartMs": 30, "restartReportsRemoval": true,
 "path": {"kind": "hand-held", "distance": 300, "elevationDeg": 10, "degreesPerFrame": 1.5,
          "frames": 9, "loop": true, "jumpFrame": 3, "jumpDeg": 20, "amplitudeMm": 2,
          "amplitudeDeg": 1, "pace": "taken"},
 "failures": {"connectFails": true, "depthFetchFailures": 2, "corruptJpeg": true,
              "propertyReadFailures": 1, "transferStallMs": 3}}],
 "timeline": [{"atMs": 5, "plug": true, "device": "d"}, {"atMs": 9, "plug": false, "device": "d"}]}
)");
}

}  // namespace

// FuzzStart ends the process after writing seeds, so gFile is only set for fuzzing runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteProfileSeeds(dir); });
  gFile = FuzzScratchPath("profile") + ".json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!FuzzWriteFile(gFile, data, size)) return 0;
  tzsim::Configuration config;
  std::string error;
  // The return value and error text are ignored: only crashes and sanitizer reports count, and a
  // fresh Configuration and error string per input keep earlier inputs from leaking in.
  tzsim::LoadConfiguration(gFile, config, error);
  return 0;
}
