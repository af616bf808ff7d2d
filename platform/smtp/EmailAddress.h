#pragma once

#include <QString>

// A mail address with an optional display name. Nothing is checked here: the client refuses to
// send with an address that could break out of its SMTP command or header (see SmtpClient).
class EmailAddress {
 public:
  EmailAddress() = default;
  EmailAddress(const QString& address, const QString& name = QString()) : address_(address), name_(name) {}

  const QString& getAddress() const { return address_; }
  const QString& getName() const { return name_; }

 private:
  QString address_;
  QString name_;
};
