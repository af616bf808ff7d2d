/*
 * Reads the Singleton's scanner driver and its camera for the scan view's controls.
 */
#include "app/scanview/detail/ScannerAccess.h"

#include "app/Singleton.h"

namespace app_detail {

KrDevice* scanner() { return Singleton::single.device.load(); }

bool scannerRunning() {
  KrDevice* d = scanner();
  return d && d->currentState() != KrDevice::kStopped;
}

bool scannerConnected() { return Singleton::single.hasConnectedDevice(); }

std::shared_ptr<tz::ICamera> runningCamera() {
  KrDevice* d = scanner();
  // A stopped driver gives no camera, even if it still holds one.
  if (!d || d->currentState() == KrDevice::kStopped) return nullptr;
  return d->cameraHandle();
}

}  // namespace app_detail
