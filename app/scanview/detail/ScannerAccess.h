#pragma once
// The scanner as the scan view's controls reach it: the Singleton's driver and its camera.
#include <memory>

#include "device/KrDevice.h"

namespace app_detail {

// The Singleton's driver; null before initDevice and after uninit.
KrDevice* scanner();
// A driver exists and is not stopped (it may hold no camera).
bool scannerRunning();
// A driver exists, is not stopped and holds a camera (Singleton::hasConnectedDevice).
bool scannerConnected();
// The camera of a running driver; null otherwise.
std::shared_ptr<tz::ICamera> runningCamera();

}  // namespace app_detail
