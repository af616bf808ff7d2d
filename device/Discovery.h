#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/tz_types/TzSdk.h"

class KrDevice;

// Watches scanners arriving and leaving through the camera SDK's device-change callback. When
// the connected scanner leaves, the driver is stopped; when one arrives while the driver is
// stopped (not paused, not upgrading), the driver is started on it and the user interface told.
//
// The SDK calls back on a thread of its own, and the whole driver start behind `restart` (with
// its fixed waits and downloads) runs there. The signals are emitted on that thread; connect
// them queued.
//
// Lifetime: the driver must outlive the watcher. The destructor unregisters the callback and
// waits until a running report has returned, so no report reaches a deleted watcher; do not
// hold a lock there that `restart` takes.
class Discovery : public QObject {
  Q_OBJECT

 public:
  // Stops the driver and starts it on the given device; true when streaming began.
  using RestartFunction = std::function<bool(tz::CameraInfo)>;

  // Registers the callback: the SDK soon reports every present scanner as added. `driver`
  // may be null (no report then starts or stops anything).
  Discovery(KrDevice* driver, RestartFunction restart);
  ~Discovery() override;
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // The SDK's entry: `user` is the watcher.
  static void callback(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>& removed, void* user);
  // One report: the first removed record that is the driver's scanner stops it ("Device is
  // disconnected."); then, with the driver stopped and not upgrading, the first added record
  // is started ("Device is connected." before the start, connectDevice after a successful one).
  void deviceChange(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>& removed);

  // The start-up check-in of the main window (one log line).
  void init();
  // Nothing to do: unregistering belongs to the destructor.
  void uninit();

  // The SDK's system object (the device list reads the present scanners through it).
  std::shared_ptr<tz::ISystem> system;

 signals:
  void updateui(int type, int value, QString text);
  void connectDevice();

 private:
  KrDevice* driver_;
  RestartFunction restart_;
};
