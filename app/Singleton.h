#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

#include "app/core/Configure.h"
#include "app/core/KrLogger.h"
#include "app/core/Linguist.h"
#include "device/KrDevice.h"
#include "device/pool/MemoryPool.h"
#include "platform/tz_types/TzSdk.h"
#include "processor/KrProcessor.h"
#include "support/OtaClient.h"

class CameraView;
class Discovery;
namespace osgQt {
class QNGLWidget;
}

// The process-wide services: the log handler, the settings store, the translation switcher,
// the frame pool, the update client and the scan processor by value; the device driver and the hot-plug watcher
// from initDevice to uninit; the three views the scan view registers.
//
// Built before main by a static initialiser (nothing here touches Qt's application, the
// settings file or a scanner). It is the one place that connects the floors: the processor is
// given the pool and the user's home, the device driver the processor (as its frame
// receiver), the pool and the settings. Device starts and stops from the hot-plug thread and
// the user-interface thread are serialised here, so two restarts never run at once.
class Singleton {
 public:
  static Singleton single;

  Singleton();
  ~Singleton();
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The log handler, then the settings; "hdr" is "0" at every start (in the file only when it
  // has an "hdr" element); the parameter-file key goes to the SLAM engine.
  void initConfigAndLog();
  // Makes the device driver over the processor, the pool and the settings (tests pass a
  // shorter sleep), installs its parameter copy as the processor's saver, then makes the
  // hot-plug watcher, which starts the driver on the scanners the camera SDK reports.
  void initDevice(KrDevice::SleepFunction sleep = nullptr);
  void bindView(CameraView* colorView, CameraView* depthView, osgQt::QNGLWidget* glWidget);
  // Stops the driver and starts it on the given device; false without a driver or when the
  // start fails.
  bool restartDevice(tz::CameraInfo info);
  // A driver exists, holds a camera and is not stopped.
  bool hasConnectedDevice();
  // Watcher and driver gone (the driver stopped first), processor stopped, Qt's default log
  // output back. A second call does nothing more. Waits for a hot-plug report under way (at
  // most a device start); none comes afterwards.
  void uninit();

  KrLogger logger;
  Configure configure;
  Linguist linguist;
  Discovery* discovery = nullptr;
  MemoryPool pool;
  std::atomic<KrDevice*> device{nullptr};
  // Reads the settings store and the connected scanner's information; its upgrade runs uninit
  // before the installer takes over.
  OtaClient otaClient;
  CameraView* colorView = nullptr;
  CameraView* depthView = nullptr;
  osgQt::QNGLWidget* glWidget = nullptr;
  KrProcessor processor;
  // Where a failed update install is shown (the main window's status text); empty: the client
  // only logs it. Set and called on the user-interface thread.
  std::function<void(const QString&)> showOtaStatus;
  // What the update client reaches here: the settings, the connected scanner's information
  // (copied under the restart lock), the shut-down before an install and the status text.
  OtaEnvironment otaEnvironment();

 private:

  // Held by restartDevice and by uninit around the driver's end.
  std::mutex restartMutex_;
};
