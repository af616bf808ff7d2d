/*
 * Asks an update server for offers of the application package, the scanner firmware and the serial
 * list, and downloads them. Each check builds a JSON body from settings or device information and
 * posts it to the server's query path. When the reply's "code" is 0, it takes "data.otaUrl" as the
 * offer once acceptedUrl and ReadCheck approve it. The offer's size and hash are kept in checks_
 * by URL for downloadTo to hand to DownloadManager. version_, packageUrl_, checks_ and the abort
 * flag are used from the caller's thread and the workers_ threads under mutex_. doDownload writes
 * the package and a version file that doUpgrade reads later.
 */
#include "support/OtaClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>

namespace {

const char kPackage[] = "OrvaneSetup.exe";
const char kPackageVersion[] = "OrvaneSetup.version";
const char kInstaller[] = "setup.exe";
const char kSerialList[] = "sn.cfg";
const char kFirmware[] = "Firmware.img";
const char kUpdateLog[] = "kr_update.log";
const char kQueryPath[] = "/api/ota/version/info";

// Removes a regular file; a missing file or anything else of that name is left alone.
void DeleteFile(const QString& path) {
  // Only a regular file is removed, so a folder of that name survives.
  if (QFileInfo(path).isFile()) QFile::remove(path);
}

// The manifest's optional "size" and "sha256" of an offer; false when one is there but
// unusable (then the offer cannot be checked as its server asks).
bool ReadCheck(const QJsonObject& data, DownloadCheck* check, QString* why) {
  // An absent field leaves that part of the check as default-constructed.
  if (data.contains("size")) {
    const QJsonValue size = data.value("size");
    // A value that is not a number gives -1 and fails the range test.
    const double bytes = size.toDouble(-1);
    // Whole numbers up to 2^53 are exact in JSON's doubles.
    if (!size.isDouble() || !(bytes >= 0 && bytes <= 9007199254740992.0) ||
        bytes != double(qint64(bytes))) {
      *why = "the offer's size is not a byte count";
      return false;
    }
    check->size = qint64(bytes);
  }
  if (data.contains("sha256")) {
    static const QRegularExpression kHex("^[0-9A-Fa-f]{64}$");
    const QString hex = data.value("sha256").toString();
    if (!kHex.match(hex).hasMatch()) {
      *why = "the offer's sha256 is not 64 hexadecimal digits";
      return false;
    }
    // The 64 hexadecimal digits become 32 raw bytes.
    check->sha256 = QByteArray::fromHex(hex.toLatin1());
  }
  return true;
}

// The characters of `text` at the given positions; positions past the end give nothing.
QString Pick(const QString& text, std::initializer_list<int> positions) {
  QString out;
  // Example: "1.2.3" with {0, 2, 4} gives "123", while "1.2" gives only "12".
  for (int p : positions)
    if (p < text.size()) out += text[p];
  return out;
}

}  // namespace

OtaClient::OtaClient(OtaEnvironment environment) : env_(std::move(environment)) {}

OtaClient::~OtaClient() {
  // Aborting first makes running transfers end within about 100 ms, so the wait does not last a
  // full timeout.
  abortTransfers();
  workers_.waitIdle();
}

void OtaClient::abortTransfers() {
  std::lock_guard<std::mutex> lock(mutex_);
  *abort_ = true;
  // Setting the old flag stops every transfer holding it. The fresh flag lets later transfers run,
  // and the old one stays alive in those transfers' shared pointers.
  abort_ = std::make_shared<std::atomic<bool>>(false);
}

std::shared_ptr<const std::atomic<bool>> OtaClient::abortFlag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abort_;
}

QString OtaClient::filePath(const QString& name) const {
  const QString dir = env_.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : env_.appDir;
  return dir + "/" + name;
}

QString OtaClient::setting(const QString& name) const {
  // Without a settings store, every setting reads as an empty string.
  return env_.getValue ? env_.getValue(name, QString()) : QString();
}

QString OtaClient::version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

QString OtaClient::packageUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packageUrl_;
}

void OtaClient::setUpdateVersion(const QString& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the first character, e.g. "v1.2.3" gives "1.2.3".
  version_ = version.mid(1);
}

void OtaClient::init() { DeleteFile(filePath(kInstaller)); }

bool OtaClient::existUpgradePackage() const { return QFile::exists(filePath(kPackage)); }

bool OtaClient::existFirmwareUpgradePackage() const { return QFile::exists(filePath(kSerialList)); }

void OtaClient::deleteSNList() { DeleteFile(filePath(kSerialList)); }
void OtaClient::deleteFirmwareVersion() { DeleteFile(filePath(kFirmware)); }
void OtaClient::deleteKRUpdateLog() { DeleteFile(filePath(kUpdateLog)); }

void OtaClient::getLocalVersionInfo(QMap<QString, QVariant>& body) {
  const QString appVersion = setting("appVersion");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored appVersion becomes version() until a reply replaces it.
    version_ = appVersion;
  }
  body["code"] = "0007";
  // Takes characters 0, 2 and 4: "1.0.0.0101" gives "100".
  body["versionNumber"] = Pick(appVersion, {0, 2, 4});
  body["deploy"] = "test";
}

void OtaClient::getFirmwareVersionInfo(QMap<QString, QVariant>& body) {
  const QMap<QString, QString> info =
      env_.deviceInfo ? env_.deviceInfo() : QMap<QString, QString>();
  // Takes the two characters at positions 14 and 15 of equip_id. A shorter id or no device gives a
  // model matching no name, so the else branch is taken.
  const QString model = info.value("equip_id").mid(14, 2);
  body["code"] = model == "A5" ? "0015" : "0013";
  // Takes characters 1, 3 and 5 of the firmware string.
  body["versionNumber"] = Pick(info.value("firmware"), {1, 3, 5});
  body["deploy"] = "test";
}

void OtaClient::getSNVersionInfo(QMap<QString, QVariant>& body) {
  const QMap<QString, QString> info =
      env_.deviceInfo ? env_.deviceInfo() : QMap<QString, QString>();
  const QString model = info.value("equip_id").mid(14, 2);
  // A model matching neither name sends an empty code.
  body["code"] = model == "A3" ? "0014" : model == "A5" ? "0016" : "";
  body["versionNumber"] = "99";
  body["deploy"] = "test";
}

// What gets downloaded here is run with administrator rights or flashed into the scanner, so
// it comes only over verified HTTPS from the update server's host or a host named in
// "otaTrustedHosts".
bool OtaClient::acceptedUrl(const QString& text, QString* why) const {
  const QUrl server(setting("otaServer"));
  const QUrl url(text);
  // Both the server setting and the offered address must be https with a non-empty host. Hosts are
  // compared without regard to case; ports and paths are not compared.
  if (server.scheme() != QLatin1String("https") || server.host().isEmpty()) {
    *why = "the setting otaServer is not an https address";
    return false;
  }
  if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    *why = "an offered address is not https: " + text;
    return false;
  }
  if (url.host().compare(server.host(), Qt::CaseInsensitive) == 0) return true;
  const QStringList trusted =
      setting("otaTrustedHosts").split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts);
  for (const QString& host : trusted)
    if (url.host().compare(host, Qt::CaseInsensitive) == 0) return true;
  *why = "an offered host is not trusted: " + url.host();
  return false;
}

QString OtaClient::query(Kind kind) {
  QString why;
  const QString server = setting("otaServer");
  if (server.isEmpty()) return QString();  // no update server configured: nothing is offered
  QMap<QString, QVariant> body;
  if (kind == Kind::Application) getLocalVersionInfo(body);
  if (kind == Kind::Firmware) getFirmwareVersionInfo(body);
  if (kind == Kind::SerialList) getSNVersionInfo(body);
  // Drops one trailing slash so the path is not joined with a double slash.
  const QString base = server.endsWith('/') ? server.left(server.size() - 1) : server;
  // The query address itself must pass, so the device details go only to an https server.
  if (!acceptedUrl(base + kQueryPath, &why)) {
    qDebug().noquote() << "Update query not sent:" << why;
    return QString();
  }
  const QByteArray text =
      QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Indented);
  const auto abort = abortFlag();
  const QByteArray reply =
      HttpClient::post(base + kQueryPath, text, false, env_.queryTimeoutMs, abort.get());

  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
  // A failed post gives an empty reply, which does not parse, so nothing is offered.
  if (error.error != QJsonParseError::NoError) return QString();
  QJsonObject object = doc.object();
  // A missing "code" reads as 0 and counts as success.
  if (object.value("code").toInt(0) != 0) return QString();
  object = object.value("data").toObject();
  if (kind == Kind::Application) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the first character of versionName, as setUpdateVersion does.
    version_ = object.value("versionName").toString().mid(1);
  }
  const QString url = object.value("otaUrl").toString();
  if (url.isEmpty()) return QString();
  DownloadCheck check;
  if (!acceptedUrl(url, &why) || !ReadCheck(object, &check, &why)) {
    qDebug().noquote() << "Update offer refused:" << why;
    return QString();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A later offer of the same URL replaces its check.
  checks_.insert(url, check);
  return url;
}

QString OtaClient::checkVersion() { return query(Kind::Application); }
QString OtaClient::checkFirmwareVersion() { return query(Kind::Firmware); }
QString OtaClient::checkSNVersion() { return query(Kind::SerialList); }

void OtaClient::doCheckVersion() {
  workers_.start([this] {
    const QString url = checkVersion();
    // Emitted from the worker thread when an offer is accepted.
    if (!url.isEmpty()) emit updateui(3, 0, url);
  });
}

// Downloads url to the named file; true only for a complete, non-empty file from an accepted
// address that matches what its offer said of it. A failed download leaves the target as it
// was; an empty one is removed.
bool OtaClient::downloadTo(const QString& url, const QString& name) {
  QString why;
  // Checked again because doDownload and doDownloadSn take their URL from callers, not only from
  // query.
  if (!acceptedUrl(url, &why)) {
    qDebug().noquote() << "Download refused:" << why;
    return false;
  }
  const QString target = filePath(name);
  DownloadCheck check;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A URL never offered gives a default-constructed check.
    check = checks_.value(url);
  }
  const auto abort = abortFlag();
  DownloadManager downloader(nullptr, nullptr, env_.downloadLimits, abort.get());
  if (!downloader.download(QUrl(url), target, check)) {
    qDebug().noquote() << "Download of" << name << "failed:" << downloader.getLastErrorMessage();
    return false;
  }
  // An empty result is removed, so existUpgradePackage and existFirmwareUpgradePackage do not
  // report it.
  if (QFileInfo(target).size() == 0) {
    qDebug().noquote() << "Download of" << name << "is empty";
    DeleteFile(target);
    return false;
  }
  return true;
}

void OtaClient::doDownload(const QString& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread starts, so packageUrl() shows it at once.
    packageUrl_ = url;
  }
  workers_.start([this, url] {
    // The old version file goes first, so a failed download leaves no version beside an older
    // package.
    DeleteFile(filePath(kPackageVersion));
    if (!downloadTo(url, kPackage)) return;
    QFile versionFile(filePath(kPackageVersion));
    if (versionFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
      versionFile.write(version().toUtf8());
    versionFile.close();
    // Emitted only after the package and its version file are written.
    emit updateui(4, 0, QString());
  });
}

void OtaClient::doUpgrade() {
  const QString package = filePath(kPackage);
  const QString installer = filePath(kInstaller);
  auto fail = [this](const QString& why) {
    qDebug().noquote() << "Upgrade failed:" << why;
    if (env_.showStatus) env_.showStatus(why);
  };
  if (!QFileInfo(package).isFile()) {
    fail("no update package was found");
    return;
  }
  // A leftover installer is removed first because QFile::rename does not overwrite an existing
  // file.
  DeleteFile(installer);
  if (!QFile::rename(package, installer)) {
    fail("the update package could not be renamed");
    return;
  }
  // Adds the owner-execute permission to whatever the file already had.
  QFile::setPermissions(installer, QFile::permissions(installer) | QFileDevice::ExeOwner);
  // The working folder is filePath(QString()), the packages folder with a trailing "/".
  if (!QProcess::startDetached(installer, QStringList(), filePath(QString()))) {
    fail("the installer could not be started");
    return;
  }
  // The installer replaces this program; the device side goes down first.
  if (env_.shutDown) env_.shutDown();
  QFile versionFile(filePath(kPackageVersion));
  // Without a readable version file, the version last set in memory is stored.
  QString newVersion = version();
  if (versionFile.open(QIODevice::ReadOnly)) {
    newVersion = QString::fromUtf8(versionFile.readAll()).trimmed();
    versionFile.close();
    // The version file is removed once read.
    DeleteFile(versionFile.fileName());
  }
  if (env_.setValue) env_.setValue("appVersion", newVersion);
  // Ends the process with status 0; control never returns to the caller.
  std::exit(0);
}

bool OtaClient::doCheckFirmwareVersion() {
  const QString url = checkFirmwareVersion();
  if (url.isEmpty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  packageUrl_ = url;
  return true;
}

// Uses whichever URL was stored last; doDownload and doDownloadSn write the same member.
bool OtaClient::doDownloadFirmware() { return downloadTo(packageUrl(), kFirmware); }

bool OtaClient::doCheckSNVersion() {
  const QString url = checkSNVersion();
  // No offer counts as success, so only a failed download returns false.
  if (url.isEmpty()) return true;
  return doDownloadSn(url);
}

bool OtaClient::doDownloadSn(const QString& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    packageUrl_ = url;
  }
  if (downloadTo(url, kSerialList)) return true;
  qDebug() << "Sn download failed!";
  return false;
}
