#pragma once

#include <QString>

class Configure;

// The bug-report mail apart from its dialog: the account it goes out from, and its text.
namespace ReportMail {

// Settings of the shipped config.xml, empty by default; the real values come with deployment.
constexpr const char* kHostSetting = "reportSmtpHost";
constexpr const char* kUserSetting = "reportSmtpUser";
constexpr const char* kSupportSetting = "reportSupportAddress";
// The account's password: the first line of this file in the settings folder, used only when it
// is a regular file (not a link) owned by the user whose home holds it (the invoking user of an
// elevated run) and no one else may read or write it (mode 0600 or 0400), else this environment
// variable.
constexpr const char* kSecretFile = "report-mail.secret";
constexpr const char* kPasswordVariable = "ORVANE_REPORT_SMTP_PASSWORD";

struct Account {
  QString host;
  QString user;  // the account's address: login name and sender
  QString password;
  QString support;  // the one recipient
  bool complete() const { return !host.isEmpty() && !user.isEmpty() && !password.isEmpty() && !support.isEmpty(); }
};

// The account from the settings and the secret (in the settings' home); logs what is missing
// (never the password).
Account loadAccount(const Configure& settings);

// The mail's text: the description (the greeting when it is empty), then "\nEmail:", the address,
// "\nTitle:", the title, "\nModel:", "Orvane Win", "\nDescrition :" and the title once more.
QString composeText(const QString& email, const QString& title, const QString& description, const QString& greeting);

}  // namespace ReportMail
