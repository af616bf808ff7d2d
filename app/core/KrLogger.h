#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <string>

// The application's Qt message handler: each message becomes one line of the rolling log file
// "<application folder>/logs/log.txt" (appended only while that is a regular file of its own: a
// link, FIFO or second link to a file at the name is never written, with one note on standard
// error); all but debug messages also go to Qt's default output,
// so the console of a good run shows progress, warnings and results only. The scan and geometry
// layers' console lines take the same way (their INFO lines and text as debug messages).
class KrLogger : public QObject {
  Q_OBJECT

 public:
  KrLogger() = default;

  // Installs the handler and routes the scan and geometry layers' console lines through it.
  void init();
  // Restores Qt's default output and standard output for those lines; harmless when called
  // twice.
  void uninit();

  // The handler. Line: "hh:mm:ss LEVEL [file:line]:message", ended by CR LF; the file rolls to
  // "logs/yyMMdd-HHmmss.log" once it is larger than 2 MiB.
  static void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
  // The line without its end, for a given local time text.
  // The scan and geometry layers' console line of a level, as a Qt message of the matching type.
  static void consoleLine(const char* level, const std::string& line);
  static QString formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                            const QString& time);
};
