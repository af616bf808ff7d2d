#pragma once

#include "processor/ScanEngine.h"

// The processor's default engine, over QN::SLAMManager: for engine factories that wrap it
// (the headless scan counts and times the frames it takes). Owned by the caller.
ScanEngine* MakeSlamScanEngine();
