/*
 * Passes the scan view's calls for settings, view binding, the processor, the scanner key and the
 * calibration lines on to the process-wide Singleton, so the view never includes it.
 */
#include "app/scanview/detail/ScanViewServices.h"

#include "app/Singleton.h"

namespace app_detail {

QString setting(const char* name) {
  return Singleton::single.configure.getValue(QString::fromLatin1(name), QString());
}

void setSetting(const char* name, const QString& value) {
  Singleton::single.configure.setValue(QString::fromLatin1(name), value);
}

void bindViews(CameraView* color, CameraView* depth, osgQt::QNGLWidget* gl) {
  Singleton::single.bindView(color, depth, gl);
}

bool viewsBound(CameraView* color, CameraView* depth, osgQt::QNGLWidget* gl) {
  const Singleton& s = Singleton::single;
  // True only when all three pointers are the ones last bound.
  return s.colorView == color && s.depthView == depth && s.glWidget == gl;
}

KrProcessor& singletonProcessor() { return Singleton::single.processor; }

void connectKeyInfo(QObject* context, std::function<void()> onKey) {
  // Connects only if a driver exists at the time of the call; a driver made later gets no
  // connection.
  if (KrDevice* device = Singleton::single.device.load())
    QObject::connect(device, &KrDevice::krKeyInfo, context, std::move(onKey));
}

void setRgbCalibrationLine(bool on) {
  if (KrDevice* device = Singleton::single.device.load()) device->setRgbCalibrationLine(on);
}

}  // namespace app_detail
