#pragma once

#include <string>
#include <vector>

namespace RIR {

// One measured stage of a long operation (fusion, meshing, texturing).
struct StageRecord {
  std::string name;
  double wallSeconds = 0;  // elapsed time of the stage
  double cpuSeconds = 0;   // CPU time of the whole process over the stage, all threads
  double peakMb = 0;       // the process's resident high-water mark at the stage's end, MiB
  double residentMb = 0;   // resident memory at the stage's end, MiB
  bool raisedPeak = false; // the high-water mark rose during the stage
};

// Times consecutive stages: each Lap closes the stage begun at construction or at the previous
// Lap, writes it to the geometry log at debug level and keeps it for TakeStageRecords.
// A timer belongs to one thread; the kept list is shared and locked.
class StageTimer {
 public:
  StageTimer();
  StageRecord Lap(const std::string& name);

 private:
  double mWall;
  double mCpu;
  double mPeakMb;
};

// The records of all laps since the previous call, oldest first; the list keeps at most the
// last 4096 so that a long session does not grow it.
std::vector<StageRecord> TakeStageRecords();

}  // namespace RIR
