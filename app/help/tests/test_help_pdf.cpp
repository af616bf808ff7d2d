#include <gtest/gtest.h>

#include <QFile>

// The guide rendered by the build: a PDF of a few pages, not an empty shell.
TEST(HelpPdf, BuiltBesideTheApplication) {
  QFile pdf(ORVANE_HELP_PDF);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  // The document's title, as PDF writes it: UTF-16 with its byte-order mark.
  QByteArray title("\xfe\xff", 2);
  for (char c : QByteArray("Orvane Help")) title += QByteArray(1, '\0') + c;
  EXPECT_TRUE(bytes.contains("/Title (" + title + ")"));
  EXPECT_TRUE(bytes.contains("/Type /Pages"));
  EXPECT_GT(bytes.size(), 5000);
}
