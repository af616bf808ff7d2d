// The scan view's camera controls: depth gain and exposure, colour exposure, the frame time
// that follows the depth exposure, the HDR lock and the keys.
#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "app/scanview/TavView.h"
#include "app/scanview/detail/ScannerAccess.h"
#include "app/scanview/detail/ScanViewServices.h"
#include "app/widgets/CameraView.h"
#include "ui_TavViewUIClass.h"

namespace {

using app_detail::setting;

// Stream types and property ids that go with each other into tz::ICamera getProperty and
// setProperty.
constexpr int kDepth = tz::STREAM_TYPE_DEPTH;
constexpr int kColour = tz::STREAM_TYPE_RGB;
constexpr int kGain = 0;
constexpr int kExposure = 1;
constexpr int kFrameTime = 2;
constexpr int kAutoExposure = 5;
// Extension key written by setDepthExposureMode; modes 0 and 2 are sent.
constexpr int kDepthExposureModeKey = 0x912;
constexpr int kReadAttempts = 3;

// The integer part of a value, held to int's range (a scanner's value may be anything).
int truncated(double value) {
  // Cuts toward zero: 12.9 gives 12 and -12.9 gives -12, while -3e10 gives INT_MIN and 3e10 gives
  // INT_MAX.
  if (!(value > INT_MIN)) return INT_MIN;  // also NaN
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

// Up to three reads of a property; false when all failed.
bool readWithRetries(tz::ICamera& camera, int stream, int id, float& value) {
  // getProperty returns 0 on success; value holds whatever the last attempt wrote.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt)
    if (camera.getProperty(stream, id, value) == 0) return true;
  return false;
}

void setDepthExposureMode(tz::ICamera& camera, int mode) {
  // Zero-initialised, so only ints[0] carries a value.
  tz::ExtensionValue value{};
  value.ints[0] = mode;
  camera.setExtension(kDepthExposureModeKey, value);
}

// The camera of a connected scanner (Singleton::hasConnectedDevice), else null.
std::shared_ptr<tz::ICamera> connectedCamera() {
  // scanner() is called only after scannerConnected() is true.
  return app_detail::scannerConnected() ? app_detail::scanner()->cameraHandle() : nullptr;
}

}  // namespace

int getFrametimeMax() {
  const QString text = setting("exposureMax");
  // A missing or empty setting gives 15000; text that is not a number gives 0 through toInt.
  return text.isEmpty() ? 15000 : text.toInt();
}

void TavView::setSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }

void TavView::sleepFor(std::chrono::microseconds time) const {
  // Non-positive times return at once, and a set sleep function replaces the real sleep.
  if (time.count() <= 0) return;
  if (sleep_)
    sleep_(time);
  else
    std::this_thread::sleep_for(time);
}

void TavView::showDepthExposure(int gain) {
  // Maps gain 1..gainMax_ to 0..100: with gainMax_ 201 the scale is 2.0, gain 101 shows 50 and
  // gain 201 shows 100.
  const double scale = (gainMax_ - 1) / 100.0;
  // A gain maximum of 1 or less gives no scale: the gain itself is shown.
  const int shown = scale > 0 ? truncated((gain - 1) / scale) : gain;
  ui->sliderBrightness->setValue(shown);
  ui->label_depth->setText(QString::number(shown));
}

void TavView::showRgbExposure(int exposure) {
  ui->sliderRgb->setValue(exposure);
  // The slider takes the raw exposure and the label its percent of the range, clamped to 0..100.
  // With range 1..10001, exposure 2501 shows 25.
  const int low = truncated(colorExposureMin_);
  const int high = truncated(colorExposureMax_);
  int percent = 0;  // an empty range has no place to show
  if (high != low) {
    const float share = static_cast<float>(exposure - static_cast<double>(low)) /
                        static_cast<float>(static_cast<double>(high) - low) * 100.0f;
    percent = static_cast<int>(std::clamp(share, 0.0f, 100.0f));
  }
  qDebug().noquote().nospace() << "getProperty<STREAM_TYPE_RGB>! ----  show exposure: " << percent;
  ui->label_rgb->setText(QString::number(percent));
}

void TavView::iniGain(int gain) {
  // Slider and label show the raw gain, not the 0..100 scale of showDepthExposure; the camera is
  // set only when connected.
  ui->sliderBrightness->setValue(gain);
  ui->label_depth->setText(QString::number(gain));
  if (std::shared_ptr<tz::ICamera> camera = connectedCamera())
    camera->setProperty(kDepth, kGain, static_cast<float>(gain));
}

void TavView::iniDepthExposure(int exposure) {
  std::shared_ptr<tz::ICamera> camera = connectedCamera();
  if (!camera) return;
  float current = 0;
  if (camera->getProperty(kDepth, kExposure, current) == 0) {
    // The frame time is kept at exposure plus 2000, but not below minFrameTime_. With
    // minFrameTime_ 5000, a current 4000 gives 6000 and a wanted 3500 gives 5500, so
    // setFrametime(5500) runs.
    const int wanted = std::max(truncated(exposure + 2000.0), minFrameTime_);
    const int now = std::max(truncated(std::trunc(current) + 2000.0), minFrameTime_);
    if (wanted != now) setFrametime(wanted);
  }
  // The exposure is written even when the read above failed.
  camera->setProperty(kDepth, kExposure, static_cast<float>(exposure));
  sleepFor(std::chrono::microseconds(10000));
  float readBack = 0;
  // The setting is stored only when a read 10 ms later succeeds; the value read is not compared.
  if (camera->getProperty(kDepth, kExposure, readBack) == 0)
    app_detail::setSetting("brightness", QString::number(exposure));
}

void TavView::setFrametime(int frameTime) {
  std::shared_ptr<tz::ICamera> camera = connectedCamera();
  if (!camera) return;
  // Held at minFrameTime_ or above.
  frameTime = std::max(frameTime, minFrameTime_);
  const int longest = getFrametimeMax();
  float current = 0;
  // A failed read makes the wait use getFrametimeMax() instead.
  const bool read = camera->getProperty(kDepth, kFrameTime, current) == 0;
  executeAlgoCmd(0x483, 0);
  // The frame under way must end before the frame time changes: 17 µs per unit of frame
  // time, and 0.1 s more.
  const float wait = (read ? current : static_cast<float>(longest)) * 17.0f + 100000.0f;
  if (wait > 0) sleepFor(std::chrono::microseconds(truncated(wait)));
  // The commands go in a fixed order: 0x483, the wait, 0x910 with the frame time, then 0x481, with
  // pauses between them.
  executeAlgoCmd(0x910, 1, frameTime);
  sleepFor(std::chrono::microseconds(10000));
  executeAlgoCmd(0x481, 0);
  sleepFor(std::chrono::microseconds(50000));
}

void TavView::initBrightness() {
  // HDR counts only for the setting value 1; it disables the manual depth radio, the depth slider
  // and every colour control.
  const bool hdr = setting("hdr").toInt() == 1;
  ui->radio_depth_manual->setEnabled(!hdr);
  // The depth exposure stays manual: nothing here enables depth Auto.
  ui->radio_depth_auto->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(ui->sliderBrightness),
                     static_cast<QWidget*>(ui->radio_rgb_manual),
                     static_cast<QWidget*>(ui->radio_rgb_auto),
                     static_cast<QWidget*>(ui->sliderRgb)})
    w->setEnabled(!hdr);
}

void TavView::onConnectDevice() {
  if (!app_detail::scannerConnected()) return;
  ui->colorCameraView->clear();
  ui->depthCameraView->clear();
  ui->radio_depth_manual->setChecked(true);
  ui->sliderBrightness->setEnabled(true);
  iniGain(1);
  // minFrameTime_ is set before iniDepthExposure, so that call's clamp uses this default, which is
  // also the exposure.
  minFrameTime_ = setting("exposureDefaults").toInt();
  iniDepthExposure(minFrameTime_);
  const int longest = getFrametimeMax();
  // Sends 0x917 with the frame-time maximum twice and 48.
  executeAlgoCmd(0x917, 3, longest, longest, 48);
  initBrightness();

  KrDevice* device = app_detail::scanner();
  const QString serial = device ? device->getDeviceInfo("equip_id") : QString();
  // A colour digit of 0 returns before the colour range is read or Auto is set.
  if (DeviceCodes::colourDigit(serial) == 0) {
    // No colour camera.
    ui->radio_rgb_auto->setEnabled(false);
    ui->sliderRgb->setEnabled(false);
    ui->radio_rgb_manual->setEnabled(false);
    return;
  }
  if (std::shared_ptr<tz::ICamera> camera = device->cameraHandle()) {
    float low = 0, high = 0, step = 0;
    // A failed range read keeps the previous bounds and slider range.
    if (camera->getPropertyRange(kColour, kExposure, low, high, step) == 0) {
      colorExposureMin_ = low;
      colorExposureMax_ = high;
      ui->sliderRgb->setRange(truncated(low), truncated(high));
    }
  }
  ui->radio_rgb_auto->setChecked(true);
  // Colour Auto is chosen first, and the slider is disabled again here because the handler does so
  // only with a running camera.
  on_radio_rgb_auto_clicked();
  ui->sliderRgb->setEnabled(false);
  // After the frame thread restarted the camera the colour exposure is not read back.
  device = app_detail::scanner();
  if (device && !device->isCameraRestarted()) {
    std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera();
    float exposure = 0;
    if (camera && readWithRetries(*camera, kColour, kExposure, exposure))
      showRgbExposure(truncated(exposure));
  }
}

void TavView::sendDepthExposureMode(int mode) {
  if (std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera())
    setDepthExposureMode(*camera, mode);
}

void TavView::on_radio_depth_manual_clicked() {
  // Manual depth: mode 0, slider on and the depth poll timer stopped. Without a running camera
  // only the focus changes.
  if (std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera()) {
    setDepthExposureMode(*camera, 0);
    ui->sliderBrightness->setEnabled(true);
    ui->modelView->setFocus();
    depthParamTimer_.stop();
    return;
  }
  ui->modelView->setFocus();
}

void TavView::on_radio_depth_auto_clicked() {
  // Auto depth: mode 2, and the timer restarts so updateDepthParam polls.
  if (std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera()) {
    setDepthExposureMode(*camera, 2);
    ui->sliderBrightness->setEnabled(false);
    ui->modelView->setFocus();
    depthParamTimer_.stop();
    depthParamTimer_.start();
    return;
  }
  ui->modelView->setFocus();
}

void TavView::on_radio_rgb_auto_clicked() {
  if (std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera()) {
    // Auto colour exposure is switched on, followed by a 50 ms wait, before the slider is locked
    // and the colour poll restarts.
    camera->setProperty(kColour, kAutoExposure, 1.0f);
    sleepFor(std::chrono::microseconds(50000));
    ui->sliderRgb->setEnabled(false);
    ui->modelView->setFocus();
    colorParamTimer_.stop();
    colorParamTimer_.start();
    return;
  }
  ui->modelView->setFocus();
}

void TavView::on_radio_rgb_manual_clicked() {
  if (std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera()) {
    // Auto exposure is switched off first, then the slider is enabled and the colour poll stopped.
    camera->setProperty(kColour, kAutoExposure, 0.0f);
    ui->sliderRgb->setEnabled(true);
    ui->modelView->setFocus();
    float gain = 0, exposure = 0;
    camera->getProperty(kColour, kGain, gain);  // read as the scanner expects; not shown
    // An exposure that could not be read is not shown: the display keeps its value.
    if (camera->getProperty(kColour, kExposure, exposure) == 0) {
      qDebug().noquote().nospace() << "getProperty<STREAM_TYPE_RGB>! ----  real exposure: " << exposure;
      showRgbExposure(truncated(exposure));
    }
    colorParamTimer_.stop();
    return;
  }
  ui->modelView->setFocus();
}

void TavView::updateDepthParam() {
  std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera();
  // Skipped under HDR. Each of up to three tries needs both reads, and only the gain is shown, on
  // the 0..100 scale.
  if (!camera || setting("hdr").toInt() == 1) return;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    float exposure = 0, gain = 0;
    if (camera->getProperty(kDepth, kExposure, exposure) != 0) continue;
    if (camera->getProperty(kDepth, kGain, gain) != 0) continue;
    showDepthExposure(truncated(gain));
    return;
  }
}

void TavView::updateColorParam() {
  std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera();
  float exposure = 0;
  // A failed read leaves the display as it is.
  if (camera && readWithRetries(*camera, kColour, kExposure, exposure))
    showRgbExposure(truncated(exposure));
}

void TavView::on_sliderBrightness_sliderReleased() {
  // The gain reaches the camera only on release. Unlike the colour slider, no setting is stored.
  std::shared_ptr<tz::ICamera> camera = connectedCamera();
  if (!camera) return;
  const int value = ui->sliderBrightness->value();
  camera->setProperty(kDepth, kGain, static_cast<float>(value));
  sleepFor(std::chrono::microseconds(10000));
  ui->label_depth->setText(QString::number(value));
}

void TavView::on_sliderRgb_sliderReleased() {
  std::shared_ptr<tz::ICamera> camera = app_detail::runningCamera();
  if (!camera) return;
  const int value = ui->sliderRgb->value();
  camera->setProperty(kColour, kExposure, static_cast<float>(value));
  // Stored without a read-back, then shown as a percent of the range.
  app_detail::setSetting("rgb", QString::number(value));
  showRgbExposure(value);
}

void TavView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Left || key == Qt::Key_Right) && !ui->radio_depth_auto->isChecked()) {
    // A step is 5% of the gain range in integer steps: gainMax_ 201 gives 10, gainMax_ 150 gives 5
    // and below 101 gives 0. The result stays within 1..gainMax_.
    const int step = (gainMax_ - 1) / 100 * 5;
    const int value = ui->sliderBrightness->value();
    if (key == Qt::Key_Left)
      iniGain(std::max(value - step, 1));
    else
      iniGain(std::min(value + step, gainMax_));
  }
  if (key == Qt::Key_Space && ui->btnStart->isEnabled()) {
    // The shortcut alone starts or pauses; the key only re-arms it.
    ui->btnStart->setShortcut(QKeySequence(Qt::Key_Space));
    event->accept();
    return;
  }
  // Other keys, and Space while Start is disabled, go to QWidget.
  QWidget::keyPressEvent(event);
}

void TavView::keyReleaseEvent(QKeyEvent* event) {
  // Any key release re-arms the Space shortcut while Start is enabled.
  if (ui->btnStart->isEnabled()) {
    ui->btnStart->setShortcut(QKeySequence(Qt::Key_Space));
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}
