#pragma once

#include <QString>

class KrDevice;

// The scanner's wireless configuration as the Wi-Fi dialog uses it: the network name is the text
// between the first and second double quote, the password the text between the third and
// fourth; nothing else in the file is read or changed.
namespace WifiConfig {

// 1 to 32 UTF-16 code units, without a double quote, a backslash or a control character (these
// could close the value's quotes or escape them in the scanner's file).
bool isValidName(const QString& name);
// 8 to 32 characters, each from U+0020 to U+4E00 or U+9FA5, without a double quote, a backslash
// or a control character.
bool isValidPassword(const QString& password);

struct Values {
  QString name;
  QString password;
};
// The two values; empty where the text has too few quotes.
Values read(const QString& text);
// At least four double quotes: the layout the edit relies on.
bool hasBothValues(const QString& text);
// Replaces the two values in place: the old name after the first quote, then the old password
// after the quote that opens it, searched after the new name. False, text unchanged, when the
// text has fewer than four double quotes.
bool replace(QString& text, const QString& name, const QString& password);

}  // namespace WifiConfig

// One copy of the scanner's "/data/wpa_supplicant.config" on this computer, for one read or one
// edit. It lives in a new private folder (mode 0700, the file 0600) inside the parameter folder,
// so no copy from an earlier run can be taken for a fresh one, and the folder with the file goes
// when the object does, whatever happened. Contents are never logged.
class WifiWorkingCopy {
 public:
  static constexpr const char* kDevicePath = "/data/wpa_supplicant.config";

  // Copies the file from the device; fetched() tells whether a copy arrived.
  explicit WifiWorkingCopy(KrDevice& device);
  ~WifiWorkingCopy();
  WifiWorkingCopy(const WifiWorkingCopy&) = delete;
  WifiWorkingCopy& operator=(const WifiWorkingCopy&) = delete;

  bool fetched() const { return fetched_; }
  // The copy decoded as UTF-8.
  QString text() const;
  // Saves the text as UTF-8 followed by one newline, then writes the copy to the device. True
  // when the device took it.
  bool writeBack(KrDevice& device, const QString& text);
  // The copy's path while the object lives.
  QString path() const { return path_; }

 private:
  QString folder_;
  QString path_;
  bool fetched_ = false;
};
