#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include "app/core/AppPaths.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/smtp/SmtpClient.h"
#include "platform/smtp/testsupport/TestSmtpServer.h"
#include "support/dialogs/ReportBugs.h"
#include "support/dialogs/ReportMail.h"
#include "support/dialogs/tests/DialogTestSupport.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using smtp_testing::TestSmtpServer;

constexpr char kSupport[] = "support@orvane.test";
const QString kGreeting = "Hi, \nThis is a report bug email!";

class ReportBugsTest : public dialog_testing::DialogFixture {
 protected:
  void SetUp() override {
    settingsXml_ = QByteArray("<config><reportSmtpHost>127.0.0.1</reportSmtpHost><reportSmtpUser>") +
                   smtp_testing::kUser + "</reportSmtpUser><reportSupportAddress>" + kSupport +
                   "</reportSupportAddress></config>";
    // The password is read from an environment variable, so failure cases only unset or replace
    // this variable.
    qputenv(ReportMail::kPasswordVariable, smtp_testing::kPassword);
    // Trusting the test authority lets the connection to the local server succeed; the
    // untrusted-certificate case clears it.
    SmtpClient::setTrustedAuthorities(smtp_testing::TestAuthorityPem());
    DialogFixture::SetUp();
    ASSERT_TRUE(app_testing::WriteText(logPath(), log_));
  }
  void TearDown() override {
    // Both are undone so the trust and the password do not carry over into other tests in the
    // process.
    SmtpClient::setTrustedAuthorities({});
    qunsetenv(ReportMail::kPasswordVariable);
    DialogFixture::TearDown();
  }

  // Submits with the given fields; the box's title and text (every Submit shows one box).
  std::pair<QString, QString> submit(ReportBugs& dialog, const QString& email, const QString& title,
                                     const QString& description) {
    // Widgets are found by object name, so these strings must match the form's names exactly.
    dialog.findChild<QLineEdit*>("lineEditEmail")->setText(email);
    dialog.findChild<QLineEdit*>("lineEditTitle")->setText(title);
    dialog.findChild<QTextEdit*>("textEditDestription")->setPlainText(description);
    std::pair<QString, QString> box;
    // The answer is scripted before the click: the callback records the box's title and text and
    // accepts it, so the click can return.
    prompter_.answerDialog([&box](QDialog& shown) {
      auto& message = static_cast<QMessageBox&>(shown);
      box = {message.windowTitle(), message.text()};
      message.accept();
    });
    const size_t before = prompter_.prompts().size();
    dialog.findChild<QPushButton*>("btnSubmit")->click();
    // Exactly one prompt per click is required; zero or two would mean a path that showed no box
    // or more than one.
    EXPECT_EQ(prompter_.prompts().size(), before + 1);
    return box;
  }

  static void expectFieldsKept(ReportBugs& dialog, const QString& email, const QString& title, const QString& text) {
    EXPECT_EQ(dialog.findChild<QLineEdit*>("lineEditEmail")->text(), email);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("lineEditTitle")->text(), title);
    EXPECT_EQ(dialog.findChild<QTextEdit*>("textEditDestription")->toPlainText(), text);
  }

  // The log file lives in HOME: the application folder is shared by tests running in parallel.
  QString logPath() const { return home_.path() + "/logs/log.txt"; }
  // The log path always points into this test's HOME, so the attachment comes from log_ written in
  // SetUp.
  ReportBugsOptions options(quint16 port) const { return ReportBugsOptions{port, 5000, logPath()}; }

  // One CRLF-terminated line; the attachment check compares the decoded bytes to this exactly,
  // CRLF included.
  QByteArray log_ = "10:00:00 DEBUG [x.cpp:1]:a line of the log\r\n";
  ScriptedPrompter prompter_;
};

TEST_F(ReportBugsTest, FieldChecksShowABoxAndSendNothing) {
  TestSmtpServer server;
  ReportBugs dialog(nullptr, &prompter_, options(server.port()));
  EXPECT_EQ(dialog.objectName(), "ReportBugsDialog");
  EXPECT_EQ(dialog.windowTitle(), "ReportBugs");
  // Equal minimum and maximum sizes mean the dialog has a fixed size.
  EXPECT_EQ(dialog.minimumSize(), QSize(510, 446));
  EXPECT_EQ(dialog.maximumSize(), QSize(510, 446));
  EXPECT_EQ(dialog.findChild<QLineEdit*>("lineEditEmail")->placeholderText(), "Email");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("lineEditTitle")->placeholderText(), "Type your title here");
  struct Case {
    QString email, title, text;
  };
  // An empty email or title gives the first text whatever the address is; only with both filled is
  // the address form checked, and a dot before the @, a domain without a dot and a trailing
  // newline are each refused.
  const Case cases[] = {
      {"user@example.com", "", "Enter email and title!"},
      {"", "A title", "Enter email and title!"},
      {"", "", "Enter email and title!"},
      {"user.name@example.com", "A title", "Enter the correct mailbox!"},
      {"user@ex", "A title", "Enter the correct mailbox!"},
      {"user@example.com\n", "A title", "Enter the correct mailbox!"},
  };
  for (const Case& c : cases) {
    const auto box = submit(dialog, c.email, c.title, "text");
    EXPECT_EQ(box.first, "ReportBugs");
    EXPECT_EQ(box.second, c.text) << c.email.toStdString() << " / " << c.title.toStdString();
    // Refused submits leave every field as typed.
    expectFieldsKept(dialog, c.email, c.title, "text");
  }
  // No case of the loop reached the server.
  EXPECT_TRUE(server.mails().isEmpty());
}

TEST_F(ReportBugsTest, SendsTheReportMail) {
  struct Case {
    const char* what;
    QString description;
    bool logFile;
    QString textStart;
  };
  // An empty description is replaced by the greeting; any other text, blanks only included, is
  // used unchanged; a missing log file still sends, only without an attachment.
  const Case cases[] = {
      {"empty description", "", true, kGreeting},
      {"a description", QString::fromUtf8("The scan stops at 40 %.\nÜmlaut and 中文."), true,
       QString::fromUtf8("The scan stops at 40 %.\nÜmlaut and 中文.")},
      {"blanks only", "   ", true, "   "},
      {"no log file", "", false, kGreeting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSmtpServer server;
    // The log is removed before the dialog is built; that case writes it back at the end so later
    // cases find it.
    if (!c.logFile) QFile::remove(logPath());
    messages_.clear();
    ReportBugs dialog(nullptr, &prompter_, options(server.port()));
    const auto box = submit(dialog, "user@example.com", "abc", c.description);
    EXPECT_EQ(box, std::make_pair(QString("ReportBugs"), QString("succeed to send mail!")));
    expectFieldsKept(dialog, "user@example.com", "abc", c.description);
    // Success shows the box but does not accept the dialog.
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    const QJsonObject mail = mails[0];
    EXPECT_EQ(mail["subject"].toString(), "Orvane pc");
    EXPECT_EQ(mail["from"].toString(), QString("From <%1>").arg(smtp_testing::kUser));
    EXPECT_EQ(mail["to"].toString(), QString("To <%1>").arg(kSupport));
    EXPECT_EQ(mail["mail_from"].toString(), smtp_testing::kUser);
    EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray({kSupport}));
    EXPECT_EQ(mail["login"].toString(), smtp_testing::kUser);
    // The whole body is one text entry: the start text followed by fixed labelled lines.
    EXPECT_EQ(mail["text"].toArray(),
              QJsonArray({c.textStart + "\nEmail:user@example.com\nTitle:abc\nModel:Orvane Win\nDescrition :abc"}));
    const QJsonArray attachments = mail["attachments"].toArray();
    if (c.logFile) {
      ASSERT_EQ(attachments.size(), 1);
      EXPECT_EQ(attachments[0]["filename"].toString(), "log.txt");
      // Attachment data arrives as base64 and must decode to log_ byte for byte.
      EXPECT_EQ(QByteArray::fromBase64(attachments[0]["data"].toString().toLatin1()), log_);
    } else {
      EXPECT_TRUE(attachments.isEmpty());
      EXPECT_TRUE(messages_.contains("no log file to attach"));
      // The log is restored for the cases that follow.
      ASSERT_TRUE(app_testing::WriteText(logPath(), log_));
    }
  }
}

TEST_F(ReportBugsTest, FailedSendsGiveTheirResultBoxAndDebugLine) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    smtp_testing::ServerOptions server;
    bool serverUp;
    int result;
    QString text;
  };
  // Path of the secret file, in the settings folder, that one case fills with the password.
  const QString secretPath = AppPaths::settingsFolder() + "/" + ReportMail::kSecretFile;
  // Codes: -1 when no connection is made (no server, untrusted certificate, no password source, or
  // a secret file readable by others), -2 for a refused login, -3 when the server refuses the
  // recipient or the data; each comes with its own box text.
  const Case cases[] = {
      {"no server", [] {}, {}, false, -1, "Failed to connect to host!"},
      {"untrusted certificate", [] { SmtpClient::setTrustedAuthorities({}); }, {}, true, -1, "Failed to connect to host!"},
      {"no configuration", [] { qunsetenv(ReportMail::kPasswordVariable); }, {}, true, -1, "Failed to connect to host!"},
      {"secret file readable by others",
       [&] {
         // The password leaves the environment and goes only into the secret file, which is then
         // made readable by others; the expected -1 shows the file is then not used.
         qunsetenv(ReportMail::kPasswordVariable);
         ASSERT_TRUE(app_testing::WriteText(secretPath, smtp_testing::kPassword));
         QFile::setPermissions(secretPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
       },
       {}, true, -1, "Failed to connect to host!"},
      {"login refused", [] { qputenv(ReportMail::kPasswordVariable, "Wrong-Password-99"); }, {}, true, -2,
       "Failed to login!"},
      {"recipient refused", [] {}, {false, "rcpt"}, true, -3, "Failed to send mail!"},
      {"mail refused", [] {}, {false, "data"}, true, -3, "Failed to send mail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // prepare runs before the server and the dialog exist, so the change is in place for both.
    c.prepare();
    std::unique_ptr<TestSmtpServer> server;
    if (c.serverUp) server = std::make_unique<TestSmtpServer>(c.server);
    // Without a server, the dialog is pointed at ClosedPort().
    const quint16 port = server ? server->port() : smtp_testing::ClosedPort();
    messages_.clear();
    ReportBugs dialog(nullptr, &prompter_, options(port));
    // sendEmail is called directly for its code and log line; the Submit that follows must show
    // that same text in its box.
    EXPECT_EQ(dialog.sendEmail(), c.result);
    EXPECT_TRUE(messages_.lines().contains(c.text));
    const auto box = submit(dialog, "user@example.com", "abc", "It broke.");
    EXPECT_EQ(box, std::make_pair(QString("ReportBugs"), c.text));
    expectFieldsKept(dialog, "user@example.com", "abc", "It broke.");
    if (server) {
      // A failed send delivers nothing, even when the server was up.
      EXPECT_TRUE(server->mails().isEmpty());
    }
    // Neither password ever reaches the log.
    for (const QString& line : messages_.lines()) {
      EXPECT_FALSE(line.contains(smtp_testing::kPassword)) << line.toStdString();
      EXPECT_FALSE(line.contains("Wrong-Password-99")) << line.toStdString();
    }
    // Back to the working set-up.
    QFile::remove(secretPath);
    qputenv(ReportMail::kPasswordVariable, smtp_testing::kPassword);
    SmtpClient::setTrustedAuthorities(smtp_testing::TestAuthorityPem());
  }
}

TEST_F(ReportBugsTest, Screenshot) {
  // Built without options and never submitted; it is only rendered.
  ReportBugs dialog(nullptr, &prompter_);
  dialog.findChild<QLineEdit*>("lineEditEmail")->setText("user@example.com");
  dialog.findChild<QLineEdit*>("lineEditTitle")->setText("The scan stops");
  dialog.findChild<QTextEdit*>("textEditDestription")->setPlainText("The scan stops after a minute.");
  EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "support_report_bugs.png").isEmpty());
}

}  // namespace
