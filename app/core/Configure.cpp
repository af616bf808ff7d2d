#include "app/core/Configure.h"

#include <tinyxml.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/core/AppPaths.h"
#include "geometry/foundation/ConsoleOutput.h"
#include "geometry/foundation/SaveFile.h"
#include "scan/utils/RegularFile.h"

namespace {

// The file has two levels; TinyXML parses (and frees) elements by recursion, so a file nested
// a few hundred thousand deep overflows the stack before any error can be reported.
constexpr int kMaxNesting = 64;

// Names tried when a damaged file is moved aside.
constexpr int kAsideNames = 100;

enum class Load { Ok, Missing, Damaged, Refused };

// Far above any settings file; a larger one is refused rather than read into memory.
constexpr size_t kMaxFileBytes = size_t(16) << 20;

// Missing covers a file that cannot be opened or read: it may be fine and only out of reach.
// Refused: a link (an elevated run would read, and a save used to replace, the file it names,
// another user's or a system file), a FIFO (opening it blocked the start for ever), a device
// or folder, or a file too large; `why` says which.
Load loadDocument(const QString& path, TiXmlDocument& document, QString* why = nullptr) {
  std::string bytes;
  const QN::RegularFileRead read =
      QN::ReadRegularFile(QFile::encodeName(path).constData(), kMaxFileBytes, bytes, false);
  if (read == QN::RegularFileRead::kCannotOpen || read == QN::RegularFileRead::kReadFailed)
    return Load::Missing;
  if (read != QN::RegularFileRead::kOk) {
    if (why) *why = QN::RegularFileReadText(read);
    return Load::Refused;
  }
  QString reason;
  if (QN::XmlNestingDepth(bytes.data(), bytes.size(), kMaxNesting) > kMaxNesting) {
    reason = QString("elements nested deeper than %1").arg(kMaxNesting);
  } else {
    // tinyxml steps over a multi-byte UTF-8 sequence by its lead byte's length, past the
    // terminating NUL when a file ends inside one; the padding keeps it in the buffer.
    bytes.append(4, '\0');
    document.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
      reason = QString::fromUtf8(document.ErrorDesc());
    else if (!document.RootElement())
      reason = "no root element";
  }
  if (reason.isEmpty()) return Load::Ok;
  if (why) *why = reason;
  return Load::Damaged;
}

// Writes the whole file through a new temporary renamed over it: whatever lies at the name
// (a link, a pipe) is replaced, never followed or written in place.
bool saveWhole(const QString& path, const char* data, size_t size, QString* why) {
  RIR::SaveFile file(QFile::encodeName(path).toStdString());
  file.Stream().write(data, static_cast<std::streamsize>(size));
  if (file.Commit()) return true;
  *why = QString::fromStdString(file.ErrorText());
  return false;
}

QString textOf(const TiXmlElement* element) {
  const TiXmlNode* first = element->FirstChild();
  const TiXmlText* text = first ? first->ToText() : nullptr;
  return text ? QString::fromUtf8(text->Value()) : QString();
}

// Every child element of the root is one setting (a later duplicate wins).
QMap<QString, QString> settingsOf(const TiXmlDocument& document) {
  QMap<QString, QString> settings;
  if (const TiXmlElement* root = document.RootElement()) {
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
      settings[QString::fromUtf8(e->Value())] = textOf(e);
  }
  return settings;
}

}  // namespace

// The bundle's folder is looked up when needed: the process-wide store is built before main.
Configure::Configure(const UserHome& home, const QString& defaultsFile)
    : home_(home), defaultsFile_(defaultsFile) {}

QString Configure::filePath() { return AppPaths::configFilePath(); }

QString Configure::path() const { return AppPaths::configFilePath(home_.folder()); }

void Configure::init() {
  const QString path = this->path();
  RIR::PrintConsoleText("configure xml path:" + path.toStdString() + "\n");

  // Writers (init, setValue) take turns on the file; readers only wait for the swap.
  std::lock_guard<std::mutex> fileLock(fileMutex_);
  QMap<QString, QString> loaded;
  TiXmlDocument document;
  QString why;
  Load state = loadDocument(path, document, &why);
  if (state == Load::Refused)
    qWarning("settings file %s %s: not read, and no setting is saved to it", qUtf8Printable(path),
             qUtf8Printable(why));
  if (state == Load::Damaged) {
    // Left in place, the file would fail every start and refuse every save.
    replaceDamaged(path, why);
    document = TiXmlDocument();
    state = loadDocument(path, document);
  }
  if (state == Load::Ok) {
    loaded = settingsOf(document);
  }
  std::unique_lock<std::shared_mutex> locker(lock_);
  map_.swap(loaded);
}

QString Configure::getValue(const QString& name, const QString& defaultValue) const {
  std::shared_lock<std::shared_mutex> locker(lock_);
  const auto it = map_.constFind(name);
  // A deep copy: a value shared with the map would be released by whichever thread lets go
  // last, so a reload on the user-interface thread would free memory a reader still counts.
  return it == map_.constEnd() ? defaultValue : QString(it->constData(), it->size());
}

bool Configure::hasKey(const QString& name) const {
  std::shared_lock<std::shared_mutex> locker(lock_);
  return map_.contains(name);
}

bool Configure::setValue(const QString& name, const QString& value) {
  // The disk work (a save with its flush takes milliseconds) runs outside the map's lock, so
  // a reader on the frame or SDK thread never waits for the disk.
  std::lock_guard<std::mutex> fileLock(fileMutex_);
  {
    std::unique_lock<std::shared_mutex> locker(lock_);
    map_[name] = value;
  }

  const QString path = this->path();
  TiXmlDocument document;
  QString why;
  const Load state = loadDocument(path, document, &why);
  if (state == Load::Refused)
    qWarning("settings file %s %s: %s is not saved", qUtf8Printable(path), qUtf8Printable(why),
             qUtf8Printable(name));
  if (state != Load::Ok) return false;
  TiXmlElement* root = document.RootElement();
  TiXmlElement* element = root->FirstChildElement(name.toUtf8().constData());
  if (!element) return false;
  TiXmlNode* first = element->FirstChild();
  TiXmlText* text = first ? first->ToText() : nullptr;
  if (!text) return false;
  text->SetValue(value.toUtf8().constData());

  TiXmlPrinter printer;
  document.Accept(&printer);
  // tinyxml prints a damaged declaration's attributes without escaping them (encoding="a&quot;b"
  // comes out as encoding="a"b"), and the result no longer loads: every setting would be lost
  // at the next start. Only a text that reads back as the same settings replaces the file.
  TiXmlDocument printed;
  printed.Parse(printer.CStr(), nullptr, TIXML_ENCODING_UTF8);
  if (printed.Error() || settingsOf(printed) != settingsOf(document)) {
    std::printf("configure xml: %s would not read back as saved; the file is kept\n",
                path.toUtf8().constData());
    std::fflush(stdout);
    return false;
  }
  if (!saveWhole(path, printer.CStr(), printer.Size(), &why)) {
    qWarning("settings file %s not saved: %s", qUtf8Printable(path), qUtf8Printable(why));
    return false;
  }
  // The save made a new file: run elevated, it would be root's and the user's next
  // unelevated start could not save.
  home_.handToUser(path);
  return true;
}

void Configure::replaceDamaged(const QString& path, const QString& why) {
  // The first of "config.xml.bad", "config.xml.bad.1", ... that a rename can take: an older
  // damaged file there is replaced, a folder under the name is passed by (it once stopped the
  // repair, and with it every later save).
  QString bad;
  int error = 0;
  for (int n = 0; n < kAsideNames && bad.isEmpty(); ++n) {
    const QString name = n == 0 ? path + ".bad" : QString("%1.bad.%2").arg(path).arg(n);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(name).constData()) == 0)
      bad = name;
    else if ((error = errno) != EISDIR && error != ENOTEMPTY && error != EEXIST)
      break;
  }
  if (bad.isEmpty()) {
    qWarning("settings file %s is damaged (%s) and cannot be moved aside (%s)", qUtf8Printable(path),
             qUtf8Printable(why), qUtf8Printable(qt_error_string(error)));
    return;
  }
  const QString defaultsFile =
      defaultsFile_.isEmpty() ? AppPaths::resourcesFolder() + "config.xml" : defaultsFile_;
  QFile defaults(defaultsFile);
  bool restored = false;
  QString failure;
  if (defaults.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = defaults.readAll();
    restored = defaults.error() == QFileDevice::NoError &&
               saveWhole(path, bytes.constData(), size_t(bytes.size()), &failure);
    if (restored) home_.handToUser(path);
  }
  qWarning("settings file %s is damaged (%s): moved to %s, %s", qUtf8Printable(path), qUtf8Printable(why),
           qUtf8Printable(bad),
           restored ? "rewritten from the defaults"
                    : qUtf8Printable("no defaults could be written from " + defaultsFile +
                                     (failure.isEmpty() ? QString() : " (" + failure + ")")));
}
