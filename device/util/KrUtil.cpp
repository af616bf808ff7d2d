/*
 * Free-standing helpers behind KrUtil: file and folder removal and copying, saving bytes, seeding
 * the settings file, free disk space, message boxes run through a Prompter, address and mail
 * checks, and a Base64 encoder and decoder that share one alphabet. The copy helpers normalise the
 * target to forward slashes before comparing it with the source. The config seeding builds on
 * copyFileToPath without replacing, then hands the file to the user.
 */
#include "device/util/KrUtil.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUuid>
#include <cctype>

#include "app/core/AppPaths.h"
#include "app/core/UserHome.h"
#include "geometry/foundation/SaveFile.h"

namespace {

// A character's index in this string is its 6-bit value. base64Value is the inverse and returns -1
// for any other character, which the decoder then skips.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

QString slashed(const QString& path) {
  QString p = path;
  return p.replace('\\', '/');
}

}  // namespace

QString KrUtil::genuuid() {
  return QUuid::createUuid().toString().remove('{').remove('-').remove('}');
}

void KrUtil::deleteFile(const QString& path) {
  if (QFileInfo(path).isFile()) QFile::remove(path);
}

void KrUtil::deleteDirectory(const QString& path) {
  if (path.isEmpty()) return;
  QDir dir(path);
  if (!dir.exists()) return;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // A link is removed as a link: following one would empty a folder outside the target.
    if (entry.isDir() && !entry.isSymLink())
      deleteDirectory(entry.absoluteFilePath());
    else
      QFile::remove(entry.absoluteFilePath());
  }
  // rmdir, not rmpath: a parent that becomes empty is not ours to remove.
  QDir().rmdir(dir.absolutePath());
}

std::string KrUtil::base64Encode(const unsigned char* bytes, int count) {
  std::string out;
  // Four characters per three bytes, two for each CR LF after 57 input bytes, plus four for a
  // padded tail; for example, 60 bytes reserve 80 + 2 + 4.
  out.reserve(static_cast<size_t>(count) / 3 * 4 + static_cast<size_t>(count) / 57 * 2 + 4);
  int groups = 0;
  int i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    // Nineteen groups make 76 characters, and the break follows even the last full group, so
    // exactly 57 bytes end in CR LF.
    if (++groups == 19) {
      out += "\r\n";
      groups = 0;
    }
  }
  // A single trailing byte gives two characters and "==", two bytes give three characters and "=".
  const int rest = count - i;
  if (rest > 0) {
    const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// count is added to, never reset. A lone character left at the end, too few to make a byte, is
// dropped, and a '=' with fewer than two characters pending falls through to base64Value, which
// rejects it.
std::string KrUtil::base64Decode(const char* text, int length, int& count) {
  std::string out;
  int group[4];
  int filled = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=' && filled >= 2) {
      // Padding ends its group: two characters give one byte, three give two.
      const unsigned v = (group[0] << 18) | (group[1] << 12) | (filled == 3 ? group[2] << 6 : 0);
      out += static_cast<char>((v >> 16) & 0xff);
      ++count;
      if (filled == 3) {
        out += static_cast<char>((v >> 8) & 0xff);
        ++count;
      }
      filled = 0;
      // Consumes the second '=' of "==" so it is not taken as the start of a new group.
      if (i + 1 < length && text[i + 1] == '=') ++i;
      continue;
    }
    const int value = base64Value(c);
    if (value < 0) continue;
    group[filled++] = value;
    if (filled == 4) {
      const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
      out += static_cast<char>((v >> 16) & 0xff);
      out += static_cast<char>((v >> 8) & 0xff);
      out += static_cast<char>(v & 0xff);
      count += 3;
      filled = 0;
    }
  }
  return out;
}

int KrUtil::showInformation(const QString& title, const QString& text, Prompter& prompter) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No);
  box.setWindowFlags(Qt::WindowFlags(7));
  return prompter.exec(box);
}

int KrUtil::showTextInformation(const QString& title, const QString& text, Prompter& prompter) {
  QMessageBox box(QMessageBox::Information, title, text);
  box.setWindowFlags(Qt::WindowFlags(7));
  return prompter.exec(box);
}

bool KrUtil::saveFile(const QString& path, const char* bytes, long count) {
  if (count < 0 || (!bytes && count > 0)) return false;
  return RIR::SaveFileContent(QFile::encodeName(path).toStdString(), bytes, static_cast<size_t>(count));
}

bool KrUtil::copyFile(const QString& source, const QString& target) {
  const QString to = slashed(target);
  // Returning here keeps the removal below from deleting the source when both names are the same
  // file.
  if (source == to) return true;
  if (!QFile::exists(source)) return false;
  // QFile::copy does not overwrite an existing file, so the target is removed first.
  if (QFile::exists(to)) QFile::remove(to);
  return QFile::copy(source, to);
}

bool KrUtil::copyFileToPath(const QString& source, const QString& target, bool replace) {
  const QString to = slashed(target);
  if (source == to) return true;
  if (!QFile::exists(source)) return false;
  const bool existed = QFile::exists(to);
  if (existed && replace) QFile::remove(to);
  // A target that already existed makes the result true whatever the copy did.
  return QFile::copy(source, to) || existed;
}

bool KrUtil::getConfigFileForMac() {
  const UserHome& home = UserHome::process();
  const bool seeded = getConfigFileForMac(home.folder(), QCoreApplication::applicationDirPath());
  // The folders and the copy are new when this is the first start, elevated or not.
  home.handToUser(AppPaths::configFilePath(home.folder()));
  return seeded;
}

bool KrUtil::getConfigFileForMac(const QString& homeFolder, const QString& applicationFolder) {
  const QString folder = homeFolder + "/tessarydata/config";
  QDir dir(folder);
  if (!dir.exists()) {
    qDebug() << "dir.mkpath = " << folder;
    dir.mkpath(folder);
  }
  // Without replacing, a config.xml already there is kept and counts as success.
  return copyFileToPath(applicationFolder + "/../Resources/" + "config.xml", folder + "/config.xml",
                        false);
}

int KrUtil::getDiskFreeSizeM(const QString& path) {
  // A project folder that does not exist yet is measured on its nearest existing parent.
  QFileInfo info(path);
  QString existing = info.absoluteFilePath();
  // For "/data/p/new/scan" where only "/data" exists, the loop moves up to "/data/p/new", then
  // "/data/p", then "/data". At the root, absolutePath returns the same string and the loop stops.
  while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
    const QString parent = QFileInfo(existing).absolutePath();
    if (parent == existing) break;
    existing = parent;
  }
  const QStorageInfo storage(existing);
  if (!storage.isValid()) return 0;
  // Integer division rounds down, so anything under 1 MiB free reads as 0.
  return static_cast<int>(storage.bytesAvailable() / (1024 * 1024));
}

bool KrUtil::isIpFormatRight(const char* text) {
  if (!text) return false;
  const QByteArray trimmed = QByteArray(text).trimmed();
  if (trimmed.size() > 111) return false;
  int fields = 0;
  int digits = 0;
  int value = 0;
  bool leadingZero = false;
  for (int i = 0; i <= trimmed.size(); ++i) {
    // A virtual '.' after the last character closes the final field with the same checks as every
    // other field.
    const char c = i < trimmed.size() ? trimmed[i] : '.';
    if (c >= '0' && c <= '9') {
      // A field beginning with '0' is refused at its dot once it has a value above 0, so "01"
      // fails while "0" passes. The value > 255 test after each digit stops "256" and keeps long
      // digit runs from overflowing.
      if (digits == 0) leadingZero = c == '0';
      value = value * 10 + (c - '0');
      if (value > 255) return false;
      ++digits;
    } else if (c == '.') {
      if (digits == 0 || (leadingZero && value > 0)) return false;
      ++fields;
      digits = 0;
      value = 0;
    } else {
      return false;
    }
  }
  // Empty fields already failed at their dot, so this only separates three or five fields from
  // four.
  return fields == 4;
}

bool KrUtil::isMailboxFormatRight(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern("[a-zA-Z0-9]+@[a-zA-Z0-9]+.[a-zA-Z0-9]+$"));
  return pattern.match(text).hasMatch();
}

std::string KrUtil::qstringToString(const QString& text) {
  const QByteArray bytes = QFile::encodeName(text);
  return std::string(bytes.constData());  // up to the first NUL
}
