#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/smtp/EmailAddress.h"

class MimePart;

// A mail: sender, recipients, subject and parts. The parts are not owned; they must outlive the
// sending. With automatic MIME content the parts form one multipart/mixed body; without it a
// single part is the whole body.
class MimeMessage {
 public:
  enum RecipientType { To, Cc, Bcc };

  explicit MimeMessage(bool autoMime = true) : autoMime_(autoMime) {}

  void setSender(const EmailAddress& sender) { sender_ = sender; }
  void addRecipient(const EmailAddress& recipient, RecipientType type = To);
  void setSubject(const QString& subject) { subject_ = subject; }
  void addPart(MimePart* part);

  const EmailAddress& getSender() const { return sender_; }
  // Every recipient in the order added, Bcc included (the envelope's list).
  QList<EmailAddress> getRecipients() const;
  const QString& getSubject() const { return subject_; }

  // The whole message as sent after DATA (headers, blank line, body; CRLF line ends, not yet
  // dot-stuffed). False when a part cannot be rendered, when there is no part, or when an
  // address could break out of its header (a CR, LF, "<", ">" or space in it, or no "@").
  bool render(QByteArray& out) const;

  // The address rule above, shared with the client's envelope commands.
  static bool isSafeAddress(const QString& address);

 private:
  struct Recipient {
    EmailAddress address;
    RecipientType type;
  };
  bool autoMime_;
  EmailAddress sender_;
  QList<Recipient> recipients_;
  QString subject_;
  QList<MimePart*> parts_;
};
