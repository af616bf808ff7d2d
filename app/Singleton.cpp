#include "app/Singleton.h"

#include "app/core/UserHome.h"
#include "device/Discovery.h"
#include "scan/slam/SLAMConfig.h"

Singleton Singleton::single;

Singleton::Singleton() : otaClient(otaEnvironment()), processor(&pool, UserHome::process()) {}

Singleton::~Singleton() = default;

OtaEnvironment Singleton::otaEnvironment() {
  OtaEnvironment env;
  env.getValue = [this](const QString& name, const QString& def) { return configure.getValue(name, def); };
  env.setValue = [this](const QString& name, const QString& value) { configure.setValue(name, value); };
  // Queries run on the client's threads: restartMutex_ keeps uninit from deleting the driver
  // while its information is copied.
  env.deviceInfo = [this] {
    QMap<QString, QString> info;
    std::lock_guard<std::mutex> lock(restartMutex_);
    if (KrDevice* d = device.load())
      for (const auto& [key, value] : d->deviceInfoMap()) info.insert(key, value);
    return info;
  };
  env.shutDown = [this] { uninit(); };
  env.showStatus = [this](const QString& text) {
    if (showOtaStatus) showOtaStatus(text);
  };
  return env;
}

void Singleton::initConfigAndLog() {
  logger.init();
  configure.init();
  configure.setValue("hdr", "0");
  QN::SLAMConfig::SetParamKey(configure.getValue("paramKey", QN::SLAMConfig::kDefaultParamKey).toStdString());
}

void Singleton::initDevice(KrDevice::SleepFunction sleep) {
  KrDevice* driver = nullptr;
  {
    std::lock_guard<std::mutex> lock(restartMutex_);
    if (device.load()) return;
    // The driver's frames, stream facts and parameter folder go to the processor.
    driver = new KrDevice(&processor, &pool, &configure, std::move(sleep), &UserHome::process());
    device = driver;
    processor.setParameterSaver([this](const QString& folder) {
      std::lock_guard<std::mutex> lock(restartMutex_);
      if (KrDevice* d = device.load()) d->saveParameters(folder);
    });
  }
  // The watcher registers the hot-plug callback: a scanner already present is reported as
  // added and started from there.
  discovery = new Discovery(driver, [this](tz::CameraInfo info) { return restartDevice(info); });
}

void Singleton::bindView(CameraView* color, CameraView* depth, osgQt::QNGLWidget* gl) {
  colorView = color;
  depthView = depth;
  glWidget = gl;
  processor.bindView(gl);
  // A scanner may stream before the window exists: its samplers get the views now. No lock:
  // the driver is deleted only by uninit, on the user-interface thread as this call, and
  // restartMutex_ may be held for a whole device start.
  if (KrDevice* d = device.load()) d->bindViews(color, depth);
}

bool Singleton::restartDevice(tz::CameraInfo info) {
  std::lock_guard<std::mutex> lock(restartMutex_);
  KrDevice* d = device.load();
  if (!d) return false;
  d->stop();
  return d->start(info, colorView, depthView);
}

bool Singleton::hasConnectedDevice() {
  KrDevice* d = device.load();
  return d && d->hasCamera() && d->currentState() != KrDevice::kStopped;
}

void Singleton::uninit() {
  processor.setParameterSaver(nullptr);
  // The watcher goes first, and without restartMutex_: its destructor waits for a running
  // hot-plug report, which may be inside restartDevice. No report comes afterwards.
  if (Discovery* watcher = discovery) {
    discovery = nullptr;
    watcher->uninit();
    delete watcher;
  }
  {
    std::lock_guard<std::mutex> lock(restartMutex_);
    if (KrDevice* d = device.exchange(nullptr)) {
      d->stop();
      delete d;
    }
  }
  processor.stop();
  logger.uninit();
}
