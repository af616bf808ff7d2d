/*
 * Validators and an in-place editor for the scanner's Wi-Fi file, whose network name and password
 * are the first and second quoted values. WifiWorkingCopy fetches that file from the scanner into
 * a fresh owner-only folder. text() reads it, and writeBack saves the edited text there with mode
 * 0600 and uploads it. The folder is removed when the copy is destroyed.
 */
#include "support/dialogs/WifiConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "app/core/AppPaths.h"
#include "device/KrDevice.h"
#include "device/util/KrUtil.h"
#include "scan/utils/FileUtils.h"

namespace WifiConfig {
namespace {

// Characters that could end a quoted value or change how the scanner reads it.
bool HasUnsafeCharacter(const QString& text) {
  for (QChar c : text)
    if (c == '"' || c == '\\' || c.category() == QChar::Other_Control) return true;
  return false;
}

}  // namespace

// A name must have 1 to 32 UTF-16 units, with no quote, backslash or control character.
bool isValidName(const QString& name) { return !name.isEmpty() && name.size() <= 32 && !HasUnsafeCharacter(name); }

bool isValidPassword(const QString& password) {
  if (password.size() < 8 || password.size() > 32 || HasUnsafeCharacter(password)) return false;
  for (QChar c : password)
    if (!((c.unicode() >= 0x20 && c.unicode() <= 0x4e00) || c.unicode() == 0x9fa5)) return false;
  return true;
}

Values read(const QString& text) {
  // Splitting at quotes puts the first value at index 1 and the second at index 3; value() gives
  // an empty string when a part is missing.
  const QStringList parts = text.split('"');
  return Values{parts.value(1), parts.value(3)};
}

bool hasBothValues(const QString& text) { return text.count('"') >= 4; }

// Example: in ssid="ab" psk="12345678", p is 6 and "ab" becomes "home". closing is then 10 and q
// is 17, where the eight password characters are replaced. The new name must hold no quote, or
// closing would land inside it.
bool replace(QString& text, const QString& name, const QString& password) {
  if (!hasBothValues(text)) return false;
  const Values old = read(text);
  const int p = text.indexOf('"') + 1;
  text.replace(p, old.name.size(), name);
  const int closing = text.indexOf('"', p);
  const int q = text.indexOf('"', closing + 1) + 1;
  text.replace(q, old.password.size(), password);
  return true;
}

}  // namespace WifiConfig

WifiWorkingCopy::WifiWorkingCopy(KrDevice& device) {
  const QString data = AppPaths::dataFolder();
  QDir().mkpath(data);
  // Earlier versions left their copy, password in clear, beside the parameter files.
  QFile::remove(data + "/wpa_supplicant.config");
  // The XXXXXX in the path is replaced with a unique suffix, giving each copy its own folder.
  QTemporaryDir folder(data + "/wifi-XXXXXX");
  if (!folder.isValid()) {
    qDebug("Wi-Fi settings: no private folder for the working copy");
    return;
  }
  // Auto-removal is turned off so the folder outlives the local QTemporaryDir; the destructor
  // removes it instead.
  folder.setAutoRemove(false);
  folder_ = folder.path();
  path_ = folder_ + "/wpa_supplicant.config";
  device.readFile(device.cameraHandle(), kDevicePath, path_);
  // The folder was new, so a file in it came from this fetch.
  fetched_ = QFile::exists(path_) && QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!fetched_) qDebug("Wi-Fi settings: the scanner's Wi-Fi file did not arrive");
}

WifiWorkingCopy::~WifiWorkingCopy() {
  if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

QString WifiWorkingCopy::text() const {
  std::string bytes;
  // An unfetched copy reads as empty without touching the disk.
  if (!fetched_) return QString();
  QN::FileUtils::LoadFile2String(KrUtil::qstringToString(path_).c_str(), bytes);
  return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

bool WifiWorkingCopy::writeBack(KrDevice& device, const QString& text) {
  if (!fetched_) return false;
  const QByteArray bytes = text.toUtf8();
  // The file is saved with mode 0600, so the rewritten password stays readable only by its owner
  // before the upload.
  if (!QN::FileUtils::SaveString2File(KrUtil::qstringToString(path_).c_str(),
                                      std::string(bytes.constData(), static_cast<size_t>(bytes.size())), 0600))
    return false;
  return device.uploadFile(kDevicePath, path_);
}
