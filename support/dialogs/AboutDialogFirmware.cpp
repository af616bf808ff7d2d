// The About dialog's system firmware upgrade of a network scanner: the check run by init(), the
// upgrade behind the firmware button, and its write and log threads.
#include <QAbstractButton>
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <string>

#include "app/Singleton.h"
#include "device/util/KrUtil.h"
#include "scan/utils/FileUtils.h"
#include "support/OtaClient.h"
#include "support/dialogs/AboutDialog.h"

namespace {

const char kSerialList[] = "sn.cfg";
const char kFirmwareImage[] = "Firmware.img";
const char kUpdateLog[] = "kr_update.log";
const char kDeviceUpdateLog[] = "/tmp/webroot/kr_update.log";
const char kFinishLine[] = "finish update!";
constexpr std::chrono::milliseconds kLogPollInterval(200);

// The text is marked for translation in the "AboutDialog" context; each use passes it through
// tr().
const char kCompletedText[] = QT_TRANSLATE_NOOP(
    "AboutDialog",
    "The system firmware upgrade completed, wifi username and password resume factory settings! Please check the "
    "connection and restart the device.");

}  // namespace

// The text is marked for translation like kCompletedText; tr(kUpgradeTimeoutText) translates it
// when it is shown.
const char* const AboutDialog::kUpgradeTimeoutText = QT_TRANSLATE_NOOP(
    "AboutDialog",
    "The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its "
    "firmware version; upgrade again if it has not changed.");

// The options' client wins when one is given; otherwise the Singleton's shared client is used.
OtaClient& AboutDialog::ota() const {
  return options_.otaClient ? *options_.otaClient : Singleton::single.otaClient;
}

// The regular expression is built once and shared. Example: the list "A1, B2;C3\nD4" yields the
// tokens A1, B2, C3 and D4, so "B2" is listed, but "B" is not, because only whole tokens match.
bool AboutDialog::isSerialListed(const QByteArray& list, const QString& serial) {
  if (serial.isEmpty()) return false;
  static const QRegularExpression separators("[\\s,;]+");
  return QString::fromUtf8(list).split(separators, Qt::SkipEmptyParts).contains(serial);
}

QString AboutDialog::updaterName(const QString& modelCode) {
  if (modelCode == "A3") return "up";
  if (modelCode == "A5") return "up2";
  return QString();
}

bool AboutDialog::snListed() const {
  std::string list;
  // "sn.cfg" is resolved in the OTA client's folder and its bytes are handed to isSerialListed
  // with the dialog's serial.
  QN::FileUtils::LoadFile2String(KrUtil::qstringToString(ota().filePath(kSerialList)).c_str(), list);
  return isSerialListed(QByteArray::fromStdString(list), sn);
}

QString AboutDialog::upgradeRefusal() const {
  // The model code is the two characters at offset 14 of the serial. A serial shorter than 15
  // characters gives an empty code and so the refusal "no firmware upgrade for model !".
  const QString model = sn.mid(14, 2);
  const QString updater = updaterName(model);
  if (updater.isEmpty()) return "no firmware upgrade for model " + model + "!";
  if (!QFileInfo(ota().filePath(updater)).isFile()) return "the updater " + ota().filePath(updater) + " is missing!";
  return QString();
}

void AboutDialog::initSysFirmwareMsgBox(const QString& text) {
  sysFirmwareBox.setWindowFlags(Qt::FramelessWindowHint);
  sysFirmwareBox.setWindowTitle(setting("title"));
  sysFirmwareBox.setText(text);
  sysFirmwareBox.setIcon(QMessageBox::Information);
}

void AboutDialog::checkSyeFirmwareVersion() {
  // If the serial-list check itself fails, the function returns early and the button is left as it
  // was. Only an unlisted serial or a missing package hides the button and removes the list.
  if (!networkDevice || !ota().doCheckSNVersion()) return;
  if (!snListed()) {
    qDebug("No device that needed to upgrade the firmware was found!");
    ui.btnUpdateFirmware->hide();
    ota().deleteSNList();
    return;
  }
  if (!ota().doCheckFirmwareVersion()) {
    qDebug("No system upgrade package was found!");
    ota().deleteSNList();
    ui.btnUpdateFirmware->hide();
  }
}

void AboutDialog::on_btnUpdateFirmware_clicked() {
  qDebug("update firmware! ----  click btnUpdateFirmware!");
  // The checks run cheapest first: the local refusal, then the serial list, then the package. Only
  // after the user confirms is the firmware downloaded.
  if (!networkDevice) return;
  // Nothing is fetched for a scanner that could not be flashed.
  const QString refusal = upgradeRefusal();
  if (!refusal.isEmpty()) {
    qDebug().noquote() << "update firmware! ----  refused:" << refusal;
    return;
  }
  if (!ota().doCheckSNVersion()) {
    qDebug("update firmware! ----  failed doCheckSNVersion!");
    return;
  }
  if (!snListed()) {
    qDebug("update firmware! ----  No device that needed to upgrade the firmware was found!");
    return;
  }
  if (!ota().doCheckFirmwareVersion()) {
    qDebug("update firmware! ---- No system upgrade package was found!");
    return;
  }
  qDebug("update firmware! ---- upgrade package was found!");
  const QString title = setting("title");
  if (KrUtil::showInformation(title, tr("Find the system firmware upgrade package, download and upgrade right now?"),
                              prompter_) != QMessageBox::Yes)
    return;
  if (!ota().doDownloadFirmware()) {
    qDebug("update firmware! ---- failed to download the system firmware !");
    // After a failed download, both the serial list and the firmware-version record are dropped.
    ota().deleteSNList();
    ota().deleteFirmwareVersion();
    return;
  }
  // The flag is reset before the log thread starts, so an earlier upgrade's timeout cannot leak
  // into this one.
  upgradeTimedOut_ = false;
  updateSysFirmware();
  // accept() comes first, so the dialog's exec() yields 1 once this handler returns.
  accept();
  getSysFirmwareLog();
  qDebug("update firmware! ----  show messagebox!");
  QAbstractButton* ok = sysFirmwareBox.button(QMessageBox::Ok);
  if (!ok) ok = sysFirmwareBox.addButton(QMessageBox::Ok);
  qDebug("update firmware! ----  hide messagebox button oK!");
  // Without its OK button, the box ends only when the log thread emits closeMessageBox, either at
  // the end line or at the time limit.
  ok->hide();
  QThread::msleep(200);
  qDebug("update firmware! ----  show messagebox!");
  // This call blocks the user-interface thread's handler while the write and log threads run.
  sysFirmwareBox.exec();
  ota().deleteSNList();
  ota().deleteFirmwareVersion();
  // upgradeTimedOut_ was set by the log thread before it emitted closeMessageBox, so the value is
  // already final here.
  if (upgradeTimedOut_) {
    KrUtil::showTextInformation(title, tr(kUpgradeTimeoutText), prompter_);
    return;
  }
  KrDevice* driver = device();
  // The completion notice appears when there is no driver, or when the driver no longer reports an
  // update in progress.
  if (!driver || !driver->isUpdateFirmware())
    KrUtil::showTextInformation(title, tr(kCompletedText), prompter_);
}

void AboutDialog::acceptMessage() {
  accept();
  KrUtil::showInformation(setting("title"), tr(kCompletedText), prompter_);
}

void AboutDialog::updateSysFirmware() {
  qDebug("update firmware! ----  updateSysFirmware!");
  threads_.start([this] { writeThread(); });
}

// The log thread is started and the function always returns true; its result comes later through
// upgradeTimedOut_ and closeMessageBox.
bool AboutDialog::getSysFirmwareLog() {
  threads_.start([this] { logThread(); });
  return true;
}

void AboutDialog::writeThread() {
  KrDevice* driver = device();
  if (!driver) return;
  // The model is taken from the scanner's own "equip_id", not from sn, using the same offset 14.
  // An unknown model passes an empty updater path.
  const QString model = driver->getDeviceInfo("equip_id").mid(14, 2);
  const QString updater = updaterName(model);
  driver->stopStream();
  driver->writeSysFirmware(model, updater.isEmpty() ? QString() : ota().filePath(updater),
                           ota().filePath(kFirmwareImage));
}

void AboutDialog::logThread() {
  qDebug("update firmware! ----  getSysFirmwareLog!");
  const QString local = ota().filePath(kUpdateLog);
  const std::string localBytes = KrUtil::qstringToString(local);
  // The deadline uses the steady clock, so changes to the wall clock cannot shorten or stretch the
  // limit. The default of 10 minutes at one pass every 200 ms gives at most about 3000 fetches.
  const auto deadline = std::chrono::steady_clock::now() + options_.upgradeTimeLimit;
  bool finished = false;
  while (!finished) {
    if (std::chrono::steady_clock::now() >= deadline) {
      qDebug("update firmware! ----  no end line in the scanner's update log within the time limit!");
      if (KrDevice* driver = device()) driver->clearUpdateFirmware();
      ota().deleteKRUpdateLog();
      // The flag is stored before the signal, so the handler waiting in sysFirmwareBox.exec()
      // reads true.
      upgradeTimedOut_ = true;
      emit closeMessageBox();
      return;
    }
    // Only a copy fetched in this pass counts: a log left by an earlier upgrade already holds
    // the end line and would reboot the scanner in the middle of this one.
    ota().deleteKRUpdateLog();
    if (KrDevice* driver = device()) driver->readFile(driver->cameraHandle(), kDeviceUpdateLog, local);
    std::string text;
    QN::FileUtils::LoadFile2String(localBytes.c_str(), text);
    if (text.find(kFinishLine) != std::string::npos) {
      // Seeing the end line sends the reboot. Afterwards the loop still sleeps one interval before
      // it ends.
      if (KrDevice* driver = device()) driver->writeReboot();
      emit closeMessageBox();
      ota().deleteKRUpdateLog();
      finished = true;
    }
    // A true result from sleepFor ends the thread at once, without reporting any outcome; the
    // destructor relies on this to stop the thread.
    if (threads_.sleepFor(kLogPollInterval)) return;
  }
}
