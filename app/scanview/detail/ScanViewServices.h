#pragma once
// The process-wide services the scan view uses, reached without including the Singleton (and
// with it the device layer's headers) in the view itself.
#include <QString>
#include <functional>

class CameraView;
class KrProcessor;
class QObject;
namespace osgQt {
class QNGLWidget;
}

namespace app_detail {

// A setting's text; empty when missing.
QString setting(const char* name);
void setSetting(const char* name, const QString& value);
// Singleton::bindView, and whether these three views are the bound ones.
void bindViews(CameraView* color, CameraView* depth, osgQt::QNGLWidget* gl);
bool viewsBound(CameraView* color, CameraView* depth, osgQt::QNGLWidget* gl);
KrProcessor& singletonProcessor();
// The scanner's key (KrDevice::krKeyInfo) to a function run in the context's thread; nothing
// without a device driver.
void connectKeyInfo(QObject* context, std::function<void()> onKey);
// The scanner's colour calibration lines, when a device driver exists.
void setRgbCalibrationLine(bool on);

}  // namespace app_detail
