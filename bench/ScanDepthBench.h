#pragma once

// Shared by the depth-conversion benchmarks: one-core pinning and calibration records of a
// simulated rig.

#include <sched.h>

#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "platform/scanner_sim/Calibration.h"
#include "scan/utils/CameraParams.h"

namespace benchdepth {

// Pins the process to the first core it may run on and OpenCV to one thread.
inline int PinToOneCore() {
  cv::setNumThreads(1);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0 ? cpu : -1;
  }
  return -1;
}

// The rig's calibration records as the scanner's files hold them.
inline QN::CameraParams RigRecords(const SIM::ScannerRig& rig) {
  QN::CameraParams p;
  const std::vector<SIM::CalibrationFile> files = SIM::MakeCalibrationFiles(rig);
  // Order of MakeCalibrationFiles: Pl, Prgb, LC_RT, Distort, Q, mapparamL, mapparamR.
  std::memcpy(&p.pl, files[0].bytes.data(), sizeof(p.pl));
  std::memcpy(&p.prgb, files[1].bytes.data(), sizeof(p.prgb));
  std::memcpy(&p.rt, files[2].bytes.data(), sizeof(p.rt));
  std::memcpy(&p.distort, files[3].bytes.data(), sizeof(p.distort));
  p.hasPl = p.hasPrgb = p.hasRT = p.hasDistort = true;
  return p;
}

}  // namespace benchdepth
