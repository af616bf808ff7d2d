/*
 * Checks the scan view's generated form and the application's packed resources against fixed
 * expectations. Each view test first calls useSettings({}) so every view is built from the same
 * empty settings. It then reaches the generated widgets through view.form() and compares classes,
 * sizes, ranges, checked states and tool tips exactly. Other tests click the radio pairs,
 * overwrite texts and call retranslateUi to see them restored, and look up each named picture and
 * sound after initAppResources.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <vector>

#include "app/AppResources.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::useSettings;

// Builds the exact rich-text tool tip the form uses, one word in an 18pt span; the comparisons are
// string equality, so any change to the markup fails them. For example, tip("New") ends in
// ";\">New</span></p></body></html>".
QString tip(const char* word) {
  return QStringLiteral(
             "<html><head/><body><p><span style=\" font-size:18pt;background-color: "
             "#ffffff;color:#484848;\">") +
         word + "</span></p></body></html>";
}

// findChild searches all descendants by object name and returns nullptr when no child has that
// name or it is not a T.
template <typename T>
T* child(QWidget& view, const char* name) {
  return view.findChild<T*>(QString::fromLatin1(name));
}

// Every object of the form with its class, and the properties that carry behaviour.
TEST(ScanViewForm, WidgetTreeClassesAndProperties) {
  // Set before the view exists, so each test builds it from the same settings.
  useSettings({});
  TavView view;
  const std::vector<std::pair<const char*, const char*>> classes = {
      {"frame", "QFrame"}, {"colorCameraView", "CameraView"}, {"spinBox_rgb", "QSpinBox"},
      {"label_7", "QLabel"}, {"label_rgb", "QLabel"}, {"sliderRgb", "QSlider"}, {"label", "QLabel"},
      {"radio_rgb_auto", "QRadioButton"}, {"radio_rgb_manual", "QRadioButton"}, {"line", "QFrame"},
      {"checkBoxRgbCaliLine", "QCheckBox"}, {"frame2", "QFrame"}, {"depthCameraView", "CameraView"},
      {"spinBox", "QSpinBox"}, {"label_2", "QLabel"}, {"label_depth", "QLabel"},
      {"sliderBrightness", "QSlider"}, {"label_Rgb", "QLabel"}, {"radio_depth_auto", "QRadioButton"},
      {"radio_depth_manual", "QRadioButton"}, {"line_2", "QFrame"}, {"ClippingcheckBox", "QCheckBox"},
      {"frame_3", "QFrame"}, {"pushButton", "QPushButton"}, {"widget_2", "QWidget"},
      {"label_3", "QLabel"}, {"label_4", "QLabel"}, {"label_5", "QLabel"}, {"label_6", "QLabel"},
      {"modelView", "osgQt::QNGLWidget"}, {"frame_2", "QFrame"}, {"labelMessage", "TextLabel"},
      {"btnDeviceRefresh", "QPushButton"}, {"btnRgb", "QPushButton"}, {"btnBackground", "QPushButton"},
      {"btnHome", "QPushButton"}, {"frame1", "QFrame"}, {"btnNew", "QPushButton"},
      {"btnOpen", "QPushButton"}, {"lineEdit_countdown", "QLineEdit"}, {"btnStart", "QPushButton"},
      {"btnStop", "QPushButton"}, {"btnRollback", "QPushButton"}, {"btnDelete", "QPushButton"},
      {"btnMesh", "QPushButton"}, {"btnTexture", "QPushButton"}, {"btnOptimize", "QPushButton"}};
  // ASSERT stops the test at the first missing name, because the next line dereferences w.
  // className() gives the most derived class, so CameraView or TextLabel shows rather than its Qt
  // base.
  for (const auto& [name, cls] : classes) {
    QWidget* w = child<QWidget>(view, name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_STREQ(w->metaObject()->className(), cls) << name;
  }
  EXPECT_EQ(view.objectName(), "TavViewUIClass");
  EXPECT_EQ(view.minimumWidth(), 800);
  EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

  // The generated form struct; every widget below is reached through it rather than by name
  // lookup.
  Ui_TavViewUIClass& ui = *view.form();
  // Groups one slider's expected limits so both sliders go through the same loop.
  struct Range { QSlider* s; int min, max, step, page, value; };
  // The form's colour value (2500) is replaced by the view's first display of exposure 0.
  for (const Range& r : {Range{ui.sliderRgb, 0, 105000, 10, 100, 0}, Range{ui.sliderBrightness, 1, 10, 1, 10, 1}}) {
    EXPECT_EQ(r.s->minimum(), r.min);
    EXPECT_EQ(r.s->maximum(), r.max);
    EXPECT_EQ(r.s->singleStep(), r.step);
    EXPECT_EQ(r.s->pageStep(), r.page);
    EXPECT_EQ(r.s->value(), r.value);
    EXPECT_EQ(r.s->orientation(), Qt::Horizontal);
  }
  // Both gain spin boxes share the range 1 to 16 and start at 1.
  for (QSpinBox* s : {ui.spinBox_rgb, ui.spinBox}) {
    EXPECT_EQ(s->minimum(), 1);
    EXPECT_EQ(s->maximum(), 16);
    EXPECT_EQ(s->value(), 1);
  }
  EXPECT_TRUE(ui.radio_rgb_auto->isChecked());
  EXPECT_FALSE(ui.radio_rgb_manual->isChecked());
  EXPECT_FALSE(ui.radio_depth_auto->isChecked());
  // Depth Auto starts disabled and unchecked with Manual checked;
  // RadioPairsAreExclusiveEachOnItsOwn relies on this start.
  EXPECT_FALSE(ui.radio_depth_auto->isEnabled());
  EXPECT_TRUE(ui.radio_depth_manual->isChecked());
  EXPECT_FALSE(ui.ClippingcheckBox->isChecked());
  EXPECT_TRUE(ui.ClippingcheckBox->isCheckable());
  EXPECT_EQ(ui.frame_3->minimumHeight(), 80);
  EXPECT_EQ(ui.frame_3->maximumHeight(), 80);
  EXPECT_EQ(ui.frame_2->maximumHeight(), 55);
  EXPECT_EQ(ui.pushButton->minimumSize(), QSize(80, 80));
  EXPECT_EQ(ui.pushButton->maximumSize(), QSize(80, 80));
  EXPECT_EQ(ui.widget_2->maximumSize(), QSize(50, 64));
  EXPECT_EQ(ui.lineEdit_countdown->maximumSize(), QSize(42, 20));
  EXPECT_EQ(ui.lineEdit_countdown->maxLength(), 1);
  EXPECT_EQ(ui.frame1->maximumWidth(), 90);
  EXPECT_EQ(ui.labelMessage->font().pointSize(), 1);
  EXPECT_TRUE(ui.label_4->styleSheet().contains("rectangle_highlight.png"));  // "Excellent" at first
  // With the line above, only label_4 starts highlighted and the other three zones use the plain
  // picture.
  for (QLabel* l : {ui.label_3, ui.label_5, ui.label_6})
    EXPECT_TRUE(l->styleSheet().contains("nonehighlight.png"));
  // A widget without its own direction takes its parent's, so the slider's left-to-right is
  // checked on its own.
  EXPECT_EQ(ui.frame->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(ui.frame2->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(ui.sliderRgb->layoutDirection(), Qt::LeftToRight);

  // Tool tips, exactly; the "Color" one ends with four line feeds.
  const std::vector<std::pair<QPushButton*, QString>> tips = {
      {ui.btnRgb, tip("Color") + "\n\n\n\n"}, {ui.btnBackground, tip("Background")}, {ui.btnHome, tip("Reset")},
      {ui.btnNew, tip("New")}, {ui.btnOpen, tip("Open")}, {ui.btnStop, tip("Stop")},
      {ui.btnRollback, tip("Rollback")}, {ui.btnDelete, tip("Delete")}, {ui.btnMesh, tip("Mesh")},
      {ui.btnTexture, tip("Texture")}, {ui.btnOptimize, tip("Export")}};
  // The object name in the failure message tells which button's tip differs.
  for (const auto& [button, text] : tips) EXPECT_EQ(button->toolTip(), text) << qPrintable(button->objectName());
  // The refresh button is the only toolbar button here without a tip.
  EXPECT_TRUE(ui.btnDeviceRefresh->toolTip().isEmpty());
  // btnStart is sized like the others but has no tip checked above; these nine are icon-only
  // buttons.
  for (QPushButton* b : {ui.btnNew, ui.btnOpen, ui.btnStart, ui.btnStop, ui.btnRollback, ui.btnDelete, ui.btnMesh,
                         ui.btnTexture, ui.btnOptimize}) {
    EXPECT_EQ(b->minimumSize(), QSize(45, 45));
    EXPECT_EQ(b->iconSize(), QSize(45, 45));
    EXPECT_TRUE(b->text().isEmpty());
  }
  EXPECT_FALSE(ui.btnRgb->isCheckable());

  // The countdown field takes one character.
  ui.lineEdit_countdown->clear();
  // keyClicks types '4' then '5'; maxLength 1 refuses the second, leaving "4".
  QTest::keyClicks(ui.lineEdit_countdown, "45");
  EXPECT_EQ(ui.lineEdit_countdown->text(), "4");
}

TEST(ScanViewForm, RadioPairsAreExclusiveEachOnItsOwn) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  // Clicking Manual in the colour pair unchecks colour Auto but must not touch the depth pair.
  ui.radio_rgb_manual->click();
  EXPECT_TRUE(ui.radio_rgb_manual->isChecked());
  EXPECT_FALSE(ui.radio_rgb_auto->isChecked());
  EXPECT_TRUE(ui.radio_depth_manual->isChecked());  // the depth pair did not move
  // QAbstractButton::click does nothing on a disabled button, so depth Manual stays checked.
  ui.radio_depth_auto->click();                     // disabled: cannot be clicked
  EXPECT_TRUE(ui.radio_depth_manual->isChecked());
  // Once enabled, the click goes through and exclusivity works within the depth pair only.
  ui.radio_depth_auto->setEnabled(true);
  ui.radio_depth_auto->click();
  EXPECT_TRUE(ui.radio_depth_auto->isChecked());
  EXPECT_FALSE(ui.radio_depth_manual->isChecked());
  EXPECT_TRUE(ui.radio_rgb_manual->isChecked());  // the colour pair did not move
}

TEST(ScanViewForm, RetranslateSetsEveryTextAgain) {
  useSettings({});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  std::vector<std::pair<QLabel*, QString>> labels = {
      {ui.label_7, "Gain"}, {ui.label_rgb, "100"}, {ui.label_2, "Gain"}, {ui.label_depth, "10"},
      {ui.label_3, "Too near"}, {ui.label_4, "Excellent"}, {ui.label_5, "Good"}, {ui.label_6, "Too far"}};
  // Every text is overwritten with "x" first, so a passing check proves retranslateUi wrote it
  // again.
  for (auto& [l, text] : labels) l->setText("x");
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ui.radio_rgb_auto, ui.radio_rgb_manual, ui.radio_depth_auto,
                                  ui.radio_depth_manual, ui.checkBoxRgbCaliLine, ui.ClippingcheckBox, ui.btnNew})
    b->setText("x");
  ui.btnMesh->setToolTip("x");
  // retranslateUi also resets the countdown field, from "7" here back to the form's "3".
  ui.lineEdit_countdown->setText("7");
  view.retranslateUi();
  for (auto& [l, text] : labels) EXPECT_EQ(l->text(), text);
  EXPECT_EQ(ui.radio_rgb_auto->text(), "Auto");
  EXPECT_EQ(ui.radio_depth_manual->text(), "Manual");
  EXPECT_EQ(ui.checkBoxRgbCaliLine->text(), "Calibration lines");
  EXPECT_EQ(ui.ClippingcheckBox->text(), "ClippingPlanes");
  // retranslateUi sets btnNew's text to empty, not to a caption.
  EXPECT_TRUE(ui.btnNew->text().isEmpty());
  EXPECT_EQ(ui.btnMesh->toolTip(), tip("Mesh"));
  EXPECT_EQ(ui.lineEdit_countdown->text(), "3");
}

TEST(AppResources, EveryNamedPictureAndSoundIsPacked) {
  // Registers the packed resources; without it no ":/" path below would exist.
  initAppResources();
  QStringList names = {"plus.png", "cube.png", "far_and_near.png", "nonehighlight.png", "rectangle_highlight.png",
                       "device_refresh.png", "device_refresh_lock.png", "close_rgb_lock.png", "close_rgb.png",
                       "open_rgb.png", "background_close_rgb.png", "background_close_rgb_lock.png",
                       "background_open_rgb.png", "home.png", "Slider_Block.png", "Slider_Block_Disabled.png",
                       "scroll_up.png", "scroll_down.png", "check.png", "uncheck.png", "Lable_Blue.png",
                       "Pause.png", "Pause_Press.png", "Pause_Hover.png", "Brennic_logo.png", "Halvard_logo.png",
                       "Virodi_logo.png", "Morrow_logo.png", "rectangle_enable.png", "rectangle_disable.png",
                       "Arrow_enable.png", "Arrow_disable.png", "Arrow_enable_end.png", "toolbar_background.png",
                       "progress_bar.png", "button_open.png", "button_open_hover.png", "button_open_press.png",
                       "okbtn.png", "okbtn_hover.png", "okbtn_press.png", "okbtn_disable.png",
                       "Feature_Splice.png", "Feature_Point_Splice.png", "eye_open.png", "eye_close.png",
                       "error.png", "correct.png", "AboutDlg.jpg", "sounds/tick_short.mp3", "sounds/tick_long.mp3"};
  // Nine families times four suffixes add 36 names, for example "Remove_Press.png".
  for (const char* family : {"New", "Open", "Start", "Stop", "Rollback", "Remove", "Mesh", "Texture", "Save"})
    for (const char* mode : {"", "_Disable", "_Press", "_Hover"}) names << QString(family) + mode + ".png";
  for (const QString& name : names) {
    const QString path = ":/pelo/Resources/" + name;
    EXPECT_TRUE(QFile::exists(path)) << qPrintable(path);
    // Only pictures are decoded; the two sounds are checked for presence alone.
    if (name.endsWith(".png") || name.endsWith(".jpg")) {
      EXPECT_FALSE(QImage(path).isNull()) << qPrintable(path);
    }
  }
  // These names must be absent from the pack, including a picture under a different prefix.
  EXPECT_FALSE(QFile::exists(":/pelo/Resources/Help_Hover.png"));
  EXPECT_FALSE(QFile::exists(":/pelo/Resources/Pause_Disable.png"));
  EXPECT_FALSE(QFile::exists(":/TavinelUI/Resources/AboutDlg.jpg"));
}

}  // namespace
