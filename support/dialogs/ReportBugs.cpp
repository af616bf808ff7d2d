/*
 * A dialog that checks the typed address and title, builds the report mail through ReportMail, and
 * sends it with the SMTP client. Every outcome is shown in a box run through the injected
 * prompter. on_btnSubmit_clicked validates the input, calls sendEmail, and turns its code into a
 * message. sendEmail reads the account, the port and the step time limit from the settings and the
 * options.
 */
#include "support/dialogs/ReportBugs.h"

#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QTextDocument>

#include "app/Singleton.h"
#include "app/core/AppPaths.h"
#include "app/widgets/Prompter.h"
#include "device/util/KrUtil.h"
#include "platform/smtp/MimeMessage.h"
#include "platform/smtp/MimePart.h"
#include "support/dialogs/ReportMail.h"

void InitSupportDialogResources();

ReportBugs::ReportBugs(QWidget* parent, Prompter* prompter, ReportBugsOptions options)
    : QDialog(parent), prompter_(prompter ? *prompter : Prompter::real()), options_(options) {
  InitSupportDialogResources();
  ui.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  ui.lineEditEmail->setPlaceholderText(tr("Email"));
  ui.lineEditTitle->setPlaceholderText(tr("Type your title here"));
}

ReportBugs::~ReportBugs() = default;

void ReportBugs::on_closeBtn_clicked() { reject(); }

void ReportBugs::showBox(const QString& text) {
  // As KrUtil::showTextInformation shows it, run through the prompter.
  QMessageBox box(QMessageBox::Information, tr("ReportBugs"), text);
  box.setWindowFlags(Qt::WindowFlags(7));
  prompter_.exec(box);
}

void ReportBugs::on_btnSubmit_clicked() {
  if (ui.lineEditEmail->text().isEmpty() || ui.lineEditTitle->text().isEmpty()) {
    showBox(tr("Enter email and title!"));
    return;
  }
  if (!KrUtil::isMailboxFormatRight(ui.lineEditEmail->text())) {
    showBox(tr("Enter the correct mailbox!"));
    return;
  }
  // sendEmail runs only after both checks pass. Any code other than -1, -2 or -3 is reported as
  // success.
  const int result = sendEmail();
  QString text;
  if (result == -3)
    text = tr("Failed to send mail!");
  else if (result == -2)
    text = tr("Failed to login!");
  else if (result == -1)
    text = tr("Failed to connect to host!");
  else
    text = tr("succeed to send mail!");
  showBox(text);
}

int ReportBugs::sendEmail() {
  // An incomplete account returns -1 before any connection is tried, so it looks like a failure to
  // connect.
  const ReportMail::Account account = ReportMail::loadAccount(Singleton::single.configure);
  if (!account.complete()) {
    qDebug("Failed to connect to host!");
    return -1;
  }
  SmtpClient smtp(account.host, options_.port, SmtpClient::SslConnection);
  smtp.setUser(account.user);
  smtp.setPassword(account.password);
  smtp.setTimeout(options_.timeoutMs);

  MimeMessage message(true);
  message.setSender(EmailAddress(account.user, "From"));
  message.addRecipient(EmailAddress(account.support, "To"), MimeMessage::To);
  message.setSubject("Orvane pc");

  const QTextDocument* document = ui.textEditDestription->document();
  // An empty document gives an empty description, and composeText then uses the greeting in its
  // place.
  const QString description = document->isEmpty() ? QString() : ui.textEditDestription->toPlainText();
  MimeText text("");
  text.setText(ReportMail::composeText(ui.lineEditEmail->text(), ui.lineEditTitle->text(), description,
                                       tr("Hi, \nThis is a report bug email!")));
  // The part is passed by address, so text must stay alive until sendMail; it does, because it
  // lives in this scope.
  message.addPart(&text);

  const QString logPath = options_.logPath.isEmpty() ? AppPaths::logFilePath() : options_.logPath;
  QFile logFile(logPath);
  MimeAttachment attachment(&logFile);
  // The attachment object always exists, but it is added only when the log file is there. A
  // missing log still lets the mail go out.
  if (QFile::exists(logPath))
    message.addPart(&attachment);
  else
    qDebug().noquote() << "report mail: no log file to attach at" << logPath;

  if (!smtp.connectToHost()) {
    qDebug("Failed to connect to host!");
    return -1;
  }
  if (!smtp.login()) {
    qDebug("Failed to login!");
    return -2;
  }
  if (!smtp.sendMail(message)) {
    qDebug("Failed to send mail!");
    return -3;
  }
  // quit() is reached only after a successful send; every failure returns without it.
  smtp.quit();
  return 0;
}
