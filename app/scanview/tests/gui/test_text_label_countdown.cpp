/*
 * Checks how TextLabel draws, how CountdownDialog runs and closes, and what InformationDialog
 * shows. The label tests grab the widget into an image and use redBox to measure where red text
 * pixels landed. The countdown tests time Run, sample shownText from timers, and end a run early
 * with Escape sent directly or through a ScriptedPrompter.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/widgets/CountdownDialog.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/TextLabel.h"

namespace {

// The box around the pixels where red dominates, or an empty rectangle.
QRect redBox(const QImage& image) {
  // An empty QRect united with a one-pixel rectangle gives that rectangle, so the box grows from
  // the first red pixel found.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Strong red with weak green and blue; pale anti-aliased edges blended with the background
      // mostly fall outside.
      if (c.red() > 120 && c.green() < 80 && c.blue() < 80) box |= QRect(x, y, 1, 1);
    }
  return box;
}

TEST(TextLabel, TextBoxStartsSixPixelsInAndEndsSixAboveTheBottom) {
  TextLabel label;
  label.resize(300, 120);
  label.setText("I");
  const QRect box = redBox(label.grab().toImage());
  // An empty box means no red pixels were drawn, and the centre checks below would mean nothing.
  ASSERT_FALSE(box.isEmpty());
  // Centred in (6, 0, 294, 114): the centre is x 153, y 57 (the label's own centre is 150, 60).
  EXPECT_NEAR(box.center().x(), 153, 2);
  EXPECT_NEAR(box.center().y(), 57, 4);
}

TEST(TextLabel, WrapsAtWordsAndNeverBreaksAWord) {
  TextLabel label;
  label.resize(200, 200);
  label.setText("ab");
  // The height of one line of text, the unit for the wrap checks.
  const int oneLine = redBox(label.grab().toImage()).height();
  label.setText("abcd efgh ijkl");  // wider than the box: three lines
  const QRect wrapped = redBox(label.grab().toImage());
  // Three wrapped lines must be taller than two single lines.
  EXPECT_GT(wrapped.height(), 2 * oneLine);
  EXPECT_LE(wrapped.width(), 200);
  label.setText("WWWWWWWWWWWWWWWW");  // one word wider than the label stays on one line
  const QRect word = redBox(label.grab().toImage());
  // A word wider than the label is not split, so the height stays within 2 pixels of one line.
  EXPECT_LE(word.height(), oneLine + 2);
}

TEST(TextLabel, BackgroundIsCentredAndCutEvenly) {
  TextLabel label;
  label.resize(10, 10);
  QImage image(20, 10, QImage::Format_RGB32);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 10; ++y) image.setPixelColor(x, y, x < 10 ? Qt::green : Qt::blue);
  // A 20 by 10 picture in a 10 by 10 label is cut 5 columns on each side: label columns 0 to 4
  // show picture columns 5 to 9 (green) and 5 to 9 show 10 to 14 (blue).
  label.setBackground(QPixmap::fromImage(image));
  const QImage shot = label.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::green));  // picture column 5
  EXPECT_EQ(shot.pixelColor(4, 9), QColor(Qt::green));
  EXPECT_EQ(shot.pixelColor(5, 0), QColor(Qt::blue));   // picture column 10
  EXPECT_EQ(shot.pixelColor(9, 9), QColor(Qt::blue));
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false lets the paint reach the label; the filter only counts.
    return false;
  }
};

TEST(TextLabel, SetColorAloneDoesNotRepaint) {
  TextLabel label;
  label.resize(200, 80);
  label.setText("X");
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  PaintCounter counter;
  label.installEventFilter(&counter);
  // Lets pending paints from show() finish before the baseline count is taken.
  scanview_test::pump(50);
  const int before = counter.paints;
  label.setColor(QColor(0, 0, 255));
  scanview_test::pump(100);
  EXPECT_EQ(counter.paints, before);
  EXPECT_EQ(label.color(), QColor(0, 0, 255));
  label.setText("Y");  // the next repaint uses the colour
  scanview_test::pump(5000, [&] { return counter.paints > before; });
  EXPECT_GT(counter.paints, before);
  // After the colour became pure blue, no red pixels remain, so the repaint used the new colour.
  EXPECT_TRUE(redBox(label.grab().toImage()).isEmpty());
}

TEST(CountdownDialog, OneSecondRunsBlankThenOneThenCloses) {
  QWidget parent;
  parent.resize(900, 700);  // larger than the digits' own size
  parent.show();
  CountdownDialog dialog(&parent);
  QStringList seen;
  QTimer::singleShot(500, [&] { seen << dialog.shownText(); });
  QTimer::singleShot(1500, [&] { seen << dialog.shownText(); });
  QElapsedTimer clock;
  clock.start();
  // Run blocks until the dialog closes; the timers above sample the shown text while it runs.
  const int result = dialog.Run(1);
  const qint64 elapsed = clock.elapsed();
  EXPECT_EQ(seen, QStringList({"", "1"}));
  // The text is blank at 0.5 s and "1" at 1.5 s, so a one-second run lasts at least 1.6 s.
  EXPECT_GE(elapsed, 1600);
  EXPECT_LT(elapsed, 4000);  // a loaded machine delays the timers
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.size(), parent.size());  // the digits cover the parent
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
}

TEST(CountdownDialog, EscapeEndsItAtOnceRejected) {
  QWidget parent;
  parent.resize(300, 300);
  CountdownDialog dialog(&parent);
  ScriptedPrompter prompter;
  // The prompter answers the dialog by sending it Escape, which rejects it at once.
  prompter.answerDialog([](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(dialog.Run(3, prompter), QDialog::Rejected);
  EXPECT_LT(clock.elapsed(), 3600);  // a full run takes 4 s
  EXPECT_NE(dialog.shownText(), "1");
  ASSERT_EQ(prompter.prompts().size(), 1u);
  // The one prompt recorded was closed by the answer rather than left open.
  EXPECT_FALSE(prompter.prompts()[0].stayedOpen);
}

TEST(InformationDialog, ShowsTextOrAScaledPicture) {
  InformationDialog dialog(nullptr);
  EXPECT_EQ(dialog.infoLabel()->text(), "Information...");
  EXPECT_EQ(dialog.size(), QSize(396, 366));
  dialog.SetInfo("done");
  EXPECT_EQ(dialog.infoLabel()->text(), "done");
  // A path with no file leaves the label without a picture.
  dialog.SetImage("/no/such/picture.png");
  EXPECT_TRUE(dialog.infoLabel()->pixmap(Qt::ReturnByValue).isNull());
}

}  // namespace
