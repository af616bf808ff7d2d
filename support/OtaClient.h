#pragma once
// Asks the update server what is offered (application package, scanner firmware, serial list),
// downloads it into the application folder, and hands a downloaded package to its installer.

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "support/DetachedThreads.h"
#include "support/DownloadManager.h"
#include "support/HttpClient.h"

// What the client needs of the rest of the application; every member may stay empty.
struct OtaEnvironment {
  // Settings store: read (name, default) and write (name, value). Empty: nothing is stored and
  // every read gives the default.
  std::function<QString(const QString&, const QString&)> getValue;
  std::function<void(const QString&, const QString&)> setValue;
  // The connected scanner's device information ("equip_id", "firmware", ...); empty when none.
  std::function<QMap<QString, QString>()> deviceInfo;
  // Shuts the device side down before the installer takes over.
  std::function<void()> shutDown;
  // Shows a failed upgrade to the user (the main window's status text).
  std::function<void(const QString&)> showStatus;
  // The folder of packages and downloads; empty: the folder of the running executable.
  QString appDir;
  int queryTimeoutMs = HttpClient::kRequestTimeoutMs;
  DownloadLimits downloadLimits;
};

// An offer's "data" may carry "size" (bytes, a whole number) and "sha256" (64 hexadecimal
// digits) beside "otaUrl"; a download of that URL is then handed on only when it matches them.
// Only with "sha256" is an interrupted download continued; without it each attempt starts over.
// An offer whose fields are present but malformed is refused.
class OtaClient : public QObject {
  Q_OBJECT
 public:
  explicit OtaClient(OtaEnvironment environment = OtaEnvironment());
  // Aborts the client's transfers and waits for its check and download threads.
  ~OtaClient() override;

  // Ends every query and download running now within about 100 ms (each fails as a network
  // error would); later ones run as usual. Any thread; for the application's close.
  void abortTransfers();

  // Removes a leftover "setup.exe" file (not a folder of that name).
  void init();
  void uninit() {}
  bool existUpgradePackage() const;          // "OrvaneSetup.exe" is there
  bool existFirmwareUpgradePackage() const;  // "sn.cfg" is there

  // On a thread of its own: the application query; an offered URL is emitted as updateui(3, 0,
  // url).
  void doCheckVersion();
  // On a thread of its own: downloads url to "OrvaneSetup.exe" and keeps the offered version in
  // "OrvaneSetup.version"; emits updateui(4, 0, "") once the package is complete.
  void doDownload(const QString& url);
  // Renames the package to "setup.exe", starts it detached, shuts the device side down, stores
  // the package's version as "appVersion" and ends the process with status 0. Without a
  // package, or when the rename or the start fails, it logs and shows why and returns.
  void doUpgrade();

  bool doCheckFirmwareVersion();  // true: a firmware is offered and is now the package URL
  bool doDownloadFirmware();      // the package URL to "Firmware.img"
  bool doCheckSNVersion();        // true when nothing is offered or the serial list arrived
  bool doDownloadSn(const QString& url);
  void deleteSNList();
  void deleteFirmwareVersion();
  void deleteKRUpdateLog();

  // One query each; the offered URL, or empty when nothing (acceptable) is offered.
  QString checkVersion();
  QString checkFirmwareVersion();
  QString checkSNVersion();
  void getLocalVersionInfo(QMap<QString, QVariant>& body);
  void getFirmwareVersionInfo(QMap<QString, QVariant>& body);
  void getSNVersionInfo(QMap<QString, QVariant>& body);
  void setUpdateVersion(const QString& version);

  QString version() const;
  QString packageUrl() const;
  QString filePath(const QString& name) const;

 signals:
  void updateui(int type, int value, QString text);

 private:
  enum class Kind { Application, Firmware, SerialList };
  QString query(Kind kind);
  bool acceptedUrl(const QString& url, QString* why) const;
  bool downloadTo(const QString& url, const QString& name);
  QString setting(const QString& name) const;
  std::shared_ptr<const std::atomic<bool>> abortFlag() const;

  OtaEnvironment env_;
  mutable std::mutex mutex_;  // the four members below: written and read on different threads
  // Shared by the transfers started since the last abortTransfers, which sets it and starts a
  // new one.
  std::shared_ptr<std::atomic<bool>> abort_ = std::make_shared<std::atomic<bool>>(false);
  QString packageUrl_;
  QString version_ = "1.0.0.0101";
  QHash<QString, DownloadCheck> checks_;  // by offered URL: what the manifest says of the file
  DetachedThreads workers_;  // the check and download threads
};
