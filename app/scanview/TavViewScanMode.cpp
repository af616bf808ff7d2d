// The scan view tunes the scanner for a new project's scan mode and accuracy.
#include <QDebug>
#include <chrono>
#include <cstdarg>
#include <vector>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/scanview/detail/ScannerAccess.h"
#include "app/scanview/detail/ScanViewServices.h"
#include "ui_TavViewUIClass.h"

namespace {

using app_detail::setting;

constexpr int kDepthRangeKey = 0x707;
constexpr int kMaxAlgoArgs = 13;

// What a scan mode sets on the scanner: the threshold and gain settings (empty name: the
// fixed gain), whether multi-frame fusion is on, whether depth Auto is locked, the working
// distances zmax, dmax, dmin at Fast Scan and at High Accuracy.
struct ScanMode {
  const char* method;
  const char* threshold;
  const char* gain;
  int fixedGain;
  bool fusion;
  bool lockDepthAuto;
  int fast[3];
  int accurate[3];
};

const ScanMode kScanModes[] = {
    {"0", "thresholdFeature", "gainFeature", 0, false, false, {600, 400, 150}, {500, 300, 150}},
    {"1", "thresholdMarker", "gainMarker", 0, false, false, {600, 400, 150}, {500, 300, 150}},
    {"3", "thresholdFace", nullptr, 3, false, true, {600, 400, 150}, {500, 300, 150}},
    {"4", "thresholdBody", "gainBody", 0, true, true, {800, 700, 400}, {800, 700, 400}},
    {"5", "thresholdDark", "gainDark", 0, true, true, {600, 400, 150}, {500, 300, 150}},
};

int intSetting(const char* name) { return setting(name).toInt(); }

// The scanner's depth range from the settings "zmin" and "zmax"; only while it is connected.
void sendDepthRange() {
  if (!app_detail::scannerConnected()) return;
  std::shared_ptr<tz::ICamera> camera = app_detail::scanner()->cameraHandle();
  if (!camera) return;
  tz::ExtensionValue range{};
  range.ints[0] = intSetting("zmin");
  range.ints[1] = intSetting("zmax");
  camera->setExtension(kDepthRangeKey, range);
}

}  // namespace

void TavView::executeAlgoCmd(int command, int count, ...) {
  if (count < 0 || count > kMaxAlgoArgs) {
    qDebug() << "executeAlgoCmd refused: argument count" << count;
    return;
  }
  std::vector<int> args(static_cast<size_t>(count));
  va_list list;
  va_start(list, count);
  for (int& arg : args) arg = va_arg(list, int);
  va_end(list);
  if (!app_detail::scannerConnected()) return;
  app_detail::scanner()->executeAlgoCmd(command, args);
}

void TavView::setScanConfigParam(int accuracy, std::map<QString, QString>& params) {
  Singleton::single.configure.init();
  const QString method = params["method"];
  for (const ScanMode& mode : kScanModes) {
    if (method != QLatin1String(mode.method)) continue;
    if (mode.lockDepthAuto) ui->radio_depth_auto->setEnabled(false);
    executeAlgoCmd(0x705, 1, intSetting(mode.threshold));
    executeAlgoCmd(0xA04, 1, mode.fusion ? intSetting("multiFrameFusion") : 0);
    iniGain(mode.gain ? intSetting(mode.gain) : mode.fixedGain);
    const int* distances = accuracy == 0 ? mode.fast : mode.accurate;
    setValidWorkDistance(distances[0], distances[1], distances[2]);
    break;
  }
  iniValidWorkDistance(method, accuracy);
  KrDevice* device = app_detail::scanner();
  setDepthStreamResolution(accuracy, method, device ? device->getDeviceInfo("equip_id") : QString(),
                           params);
}

void TavView::setValidWorkDistance(int zmax, int dmax, int dmin) {
  if (intSetting("zmax") != zmax) {
    app_detail::setSetting("zmax", QString::number(zmax));
    sendDepthRange();
  }
  if (intSetting("dmax") != dmax) app_detail::setSetting("dmax", QString::number(dmax));
  if (intSetting("dmin") != dmin) app_detail::setSetting("dmin", QString::number(dmin));
}

void TavView::iniValidWorkDistance(QString method, int /*accuracy*/) {
  // Body keeps its distances whatever the accuracy.
  if (method == QLatin1String("4")) return;
  if (intSetting("zmax") == 800) {
    app_detail::setSetting("zmax", QStringLiteral("500"));
    sendDepthRange();
  }
  if (intSetting("dmax") == 700) app_detail::setSetting("dmax", QStringLiteral("300"));
  if (intSetting("dmin") == 400) app_detail::setSetting("dmin", QStringLiteral("150"));
}

void TavView::setDepthStreamResolution(int accuracy, QString method, QString serial,
                                       std::map<QString, QString>& params) {
  if (DeviceCodes::modelCode(serial) != QLatin1String("A5")) return;
  const bool small = accuracy == 0 || method == QLatin1String("4") || method == QLatin1String("5");
  applyDepthStreamSize(small ? 320 : 640, small ? 200 : 400, params);
}

bool TavView::applyDepthStreamSize(int width, int height, std::map<QString, QString>& params) {
  // Without a scanner there is nothing to switch and nothing to wait for.
  if (!app_detail::scannerConnected()) return false;
  executeAlgoCmd(0x483, 0);
  // The scanner needs this long to stop its depth pipeline before the size changes.
  sleepFor(std::chrono::microseconds(1120000));
  KrDevice* device = app_detail::scanner();
  const std::string shell = "echo s 0x702 " + std::to_string(width) + " " +
                            std::to_string(height) + " > /dev/rk_preisp";
  if (!device || !device->executeSysCmd(shell)) return false;
  sleepFor(std::chrono::microseconds(10000));
  executeAlgoCmd(0x481, 0);
  device->setDepthPreviewSizes(width, height, width, height);
  processor().setImageSizes(width, height, width, height);
  const QString w = QString::number(width), h = QString::number(height);
  params["width"] = w;
  params["height"] = h;
  params["ir_width"] = w;
  params["ir_height"] = h;
  return true;
}
