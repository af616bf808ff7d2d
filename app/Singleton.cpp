#include "app/Singleton.h"

#include "app/core/SingletonRegistry.h"
#include "scan/slam/SLAMConfig.h"

Singleton Singleton::single;

Singleton::Singleton() : processor(&pool) {
  SingletonRegistry::setConfigure(&configure);
  SingletonRegistry::setPool(&pool);
  SingletonRegistry::setProcessor(&processor);
}

Singleton::~Singleton() {
  SingletonRegistry::setProcessor(nullptr);
  SingletonRegistry::setPool(nullptr);
  SingletonRegistry::setConfigure(nullptr);
}

void Singleton::initConfigAndLog() {
  logger.init();
  configure.init();
  configure.setValue("hdr", "0");
  QN::SLAMConfig::SetParamKey(configure.getValue("paramKey", QN::SLAMConfig::kDefaultParamKey).toStdString());
}

void Singleton::initDevice(KrDevice::SleepFunction sleep) {
  std::lock_guard<std::mutex> lock(restartMutex_);
  if (device.load()) return;
  device = new KrDevice(std::move(sleep));
  processor.setParameterSaver([this](const QString& folder) {
    std::lock_guard<std::mutex> lock(restartMutex_);
    if (KrDevice* d = device.load()) d->saveParameters(folder);
  });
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
  {
    std::lock_guard<std::mutex> lock(restartMutex_);
    discovery = nullptr;  // the hot-plug watcher comes with the start-up code
    if (KrDevice* d = device.exchange(nullptr)) {
      d->stop();
      delete d;
    }
  }
  processor.stop();
  logger.uninit();
}
