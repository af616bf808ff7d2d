// Renders the user guide (Markdown text kept in the source tree) to the PDF that ships beside
// the application:  render_help <guide.md> <Help.pdf>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <guide.md> <Help.pdf>\n", argv[0]);
    return 2;
  }
  // Fonts need a GUI application; the build has no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  document.setMarkdown(QString::fromUtf8(source.readAll()));
  QFont font = document.defaultFont();
  font.setPointSize(11);
  document.setDefaultFont(font);

  QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
  pdf.setTitle("Orvane Help");
  pdf.setCreator("Orvane");
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                QPageLayout::Millimeter));
  document.print(&pdf);
  return QFile::exists(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
