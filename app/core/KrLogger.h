#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The application's Qt message handler: each message becomes one line of the rolling log file
// "<application folder>/logs/log.txt" and still goes to Qt's default output.
class KrLogger : public QObject {
  Q_OBJECT

 public:
  KrLogger() = default;

  // Installs the handler.
  void init();
  // Restores Qt's default output; harmless when called twice.
  void uninit();

  // The handler. Line: "hh:mm:ss LEVEL [file:line]:message", ended by CR LF; the file rolls to
  // "logs/yyMMdd-HHmmss.log" once it is larger than 2 MiB.
  static void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
  // The line without its end, for a given local time text.
  static QString formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                            const QString& time);
};
