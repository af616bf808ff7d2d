#pragma once

#include <QDialog>
#include <QString>

#include "platform/smtp/SmtpClient.h"
#include "ui_ReportBugsDialog.h"

class Prompter;

// How the report goes out; the product uses the defaults, tests pass their loopback server's
// port and a log file of their own.
struct ReportBugsOptions {
  int port = 465;
  int timeoutMs = SmtpClient::kDefaultTimeoutMs;  // each step's limit
  QString logPath;  // the file attached; empty: the application's log (AppPaths::logFilePath)
};

// The bug report: an e-mail address, a title and a description sent as a mail to the support
// address with the application's log attached, over SMTP with TLS from the first byte. The
// account comes from the settings and a secret kept outside the program (ReportMail). Runs
// modally on the user-interface thread; a send blocks it. The dialog stays open after every
// Submit with what was typed.
class ReportBugs : public QDialog {
  Q_OBJECT

 public:
  // The boxes run through the prompter (the product's real one unless a test's).
  explicit ReportBugs(QWidget* parent = nullptr, Prompter* prompter = nullptr,
                      ReportBugsOptions options = ReportBugsOptions());
  ~ReportBugs() override;

  // Sends the report: 0 sent, -1 no connection (or no complete account), -2 login refused,
  // -3 mail refused.
  int sendEmail();

 public slots:
  void on_closeBtn_clicked();
  void on_btnSubmit_clicked();

 private:
  Ui_ReportBugsDialog ui;
  // A modal information box titled "ReportBugs".
  void showBox(const QString& text);

  Prompter& prompter_;
  ReportBugsOptions options_;
};
