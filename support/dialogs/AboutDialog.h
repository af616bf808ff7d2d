#pragma once

#include <QByteArray>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>

#include "support/DetachedThreads.h"
#include "ui_AboutDialog.h"

class KrDevice;
class OtaClient;
class Prompter;

// What the About dialog reaches outside itself; the product uses the defaults, tests pass
// their own.
struct AboutDialogOptions {
  // Question and notice boxes; null: the product's real prompter.
  Prompter* prompter = nullptr;
  // Opens help links and the help document; empty: the desktop's handler (QDesktopServices).
  std::function<void(const QUrl&)> openUrl;
  // Queries, downloads and the local files of the firmware upgrade; null: the Singleton's.
  OtaClient* otaClient = nullptr;
  // How long the scanner's update log is followed before the upgrade counts as failed.
  std::chrono::milliseconds upgradeTimeLimit = std::chrono::minutes(10);
};

// The About and maintenance dialog of the main window: the application's version, what is
// known of the connected scanner, the help row, the interface language and the scan sounds;
// it opens the scanner's Wi-Fi settings (a scanner that is not on the network), the bug report
// and, for a network scanner due for it, the system firmware upgrade.
//
// The main window makes one at start-up and calls init() before every exec(). exec() gives 0
// when the user closed the window (the caller then applies getSoundsStatus()) and 1 when a
// firmware upgrade ran. Everything runs on the user-interface thread except the upgrade's two
// detached threads (the write thread and the log thread); the destructor waits for them.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  // The help row's link addresses for "appType" "R" (the user forum) and "C" (the second
  // brand's site). Placeholders until the real addresses are supplied.
  static constexpr const char* kForumAddress = "https://forum.example.com/";
  static constexpr const char* kSecondBrandAddress = "https://www.example.org/";
  // Shown when the scanner's update log did not report the end within the time limit.
  static const char* const kUpgradeTimeoutText;

  explicit AboutDialog(QWidget* parent = nullptr, AboutDialogOptions options = AboutDialogOptions());
  ~AboutDialog() override;

  // Every value from the settings and the scanner, then the firmware-upgrade check.
  void init();
  // The value lines again after a change of language.
  void initShow();
  // The form's texts in the current language (value lines keep only their captions).
  void retranslateUi();
  bool getSoundsStatus() const { return soundsStatus; }

  // The model line's text after the caption, from the serial: ": Arlen", ..., ": Unknow".
  static QString modelText(const QString& serial);
  // Whether the serial is one of the list's entries: a whole token of the text split at blanks,
  // commas, semicolons and line ends. An empty serial is never listed.
  static bool isSerialListed(const QByteArray& list, const QString& serial);
  // The scanner-side updater's file name for a model code ("up" for "A3", "up2" for "A5");
  // empty for a model that has none.
  static QString updaterName(const QString& modelCode);

 signals:
  void closeMessageBox();
  void emitChangeLanguage();

 public slots:
  void onPenUrl(QString url);
  void on_LookHelpDocBtn_clicked();
  void on_btnClick_clicked();
  void on_btnReportBugs_clicked();
  void on_btnUpdateFirmware_clicked();
  void acceptMessage();
  void on_comboBoxLanguage_currentIndexChanged();
  void on_checkBoxSounds_clicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Fills the value lines shared by init() and initShow(); `cutFirmware` keeps 15 characters
  // of a network scanner's firmware, `hideModelForN` hides the model line for "appType" "N".
  void showValues(bool cutFirmware, bool hideModelForN);
  void initSysFirmwareMsgBox(const QString& text);
  void checkSyeFirmwareVersion();
  // "sn.cfg" of the application folder lists `sn`.
  bool snListed() const;
  // Why this scanner cannot be upgraded here (unsupported model, missing updater); empty: it can.
  QString upgradeRefusal() const;
  void updateSysFirmware();
  bool getSysFirmwareLog();
  void writeThread();
  void logThread();
  QString setting(const QString& name) const;
  OtaClient& ota() const;
  KrDevice* device() const;

  Ui_AboutDialog ui;
  QString sn;
  bool networkDevice = false;
  QMessageBox sysFirmwareBox;
  bool soundsStatus = false;

  Prompter& prompter_;
  AboutDialogOptions options_;
  // The log thread's outcome of the current upgrade.
  std::atomic<bool> upgradeTimedOut_{false};
  DetachedThreads threads_;  // the write and log threads; the destructor stops and waits
};
