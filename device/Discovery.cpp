#include "device/Discovery.h"

#include <cstring>

#include "device/KrDevice.h"
#include "scan/utils/ConsoleLine.h"

namespace {

// The record's texts need not end in a NUL within their 32 bytes.
QString serialOf(const tz::CameraInfo& info) {
  return QString::fromUtf8(info.serial, static_cast<int>(strnlen(info.serial, sizeof info.serial)));
}

}  // namespace

Discovery::Discovery(KrDevice* driver, RestartFunction restart) : driver_(driver), restart_(std::move(restart)) {
  system = tz::getSystemPtr();
  if (system) system->setDeviceChangeCallback(&Discovery::callback, this);
}

Discovery::~Discovery() {
  // The user pointer of a registered callback is this object: a report after it went would
  // use freed memory. Unregistering waits for a running report (at most a device start).
  if (system) system->setDeviceChangeCallback(nullptr, nullptr);
}

void Discovery::callback(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>& removed, void* user) {
  if (user) static_cast<Discovery*>(user)->deviceChange(added, removed);
}

void Discovery::init() { QN::PrintConsoleLine("INFO", 37, "Discovery::init start"); }

void Discovery::uninit() {}

void Discovery::deviceChange(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>& removed) {
  QN::PrintConsoleLine("INFO", 66,
                       QN::FormatText("deviceChange callback - added device count : %d, removed device count:%d",
                                      static_cast<int>(added.size()), static_cast<int>(removed.size())));
  if (driver_) {
    const QString connected = driver_->getDeviceInfo("equip_id");
    for (const tz::CameraInfo& record : removed) {
      if (serialOf(record) != connected) continue;
      driver_->stop();
      emit updateui(1, -2, tr("Device is disconnected."));
      break;
    }
  }
  if (added.empty()) return;
  // No start over a streaming or paused scanner, nor during a firmware upgrade (its reboot
  // reports the scanner again).
  if (!driver_ || driver_->currentState() != KrDevice::kStopped || driver_->isUpdateFirmware()) return;
  emit updateui(1, 0, tr("Device is connected."));
  // Only the first arrival is started; the device list offers the others.
  if (restart_ && restart_(added.front())) emit connectDevice();
}
