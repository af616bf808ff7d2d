#include "app/core/Configure.h"

#include <tinyxml.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

#include "app/core/AppPaths.h"

namespace {

bool loadDocument(const QString& path, TiXmlDocument& document) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  document.Parse(bytes.constData(), nullptr, TIXML_ENCODING_UTF8);
  return !document.Error();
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

QString Configure::filePath() { return AppPaths::configFilePath(); }

QString Configure::path() const { return AppPaths::configFilePath(home_.folder()); }

void Configure::init() {
  const QString path = this->path();
  std::printf("configure xml path:%s\n", path.toUtf8().constData());
  std::fflush(stdout);

  // Writers (init, setValue) take turns on the file; readers only wait for the swap.
  std::lock_guard<std::mutex> fileLock(fileMutex_);
  QMap<QString, QString> loaded;
  TiXmlDocument document;
  if (loadDocument(path, document)) {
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
  if (!loadDocument(path, document)) return false;
  TiXmlElement* root = document.RootElement();
  if (!root) return false;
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
  // Unbuffered: a short write (a full disk) shows in write's count; a buffered flush at commit
  // can lose it and report success.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const qint64 size = static_cast<qint64>(printer.Size());
  if (file.write(printer.CStr(), size) != size) {
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) return false;
  // The commit made a new file: run elevated, it would be root's and the user's next
  // unelevated start could not save.
  home_.handToUser(path);
  return true;
}
