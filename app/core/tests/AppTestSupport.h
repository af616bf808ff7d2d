#pragma once
// Shared helpers of the application tests: one Qt application object and a temporary HOME.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace app_testing {

// The process's QCoreApplication (translators and the application folder need one).
inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "orvane_app_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
  return *app;
}

// Points HOME at a fresh temporary folder for its lifetime.
class TempHome {
 public:
  TempHome() : old_(qgetenv("HOME")) { qputenv("HOME", dir_.path().toUtf8()); }
  ~TempHome() { qputenv("HOME", old_); }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

inline bool WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(text) == text.size();
}

inline QByteArray ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace app_testing
