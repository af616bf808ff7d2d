#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>

#include "app/scanview/DeviceRefresh.h"
#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/core/Linguist.h"
#include "app/dialogs/ExportModel.h"
#include "app/dialogs/ProjectSettings.h"
#include "app/dialogs/SettingTipsDialog.h"
#include "app/dialogs/StopScanSettings.h"
#include "app/dialogs/TipsShowDialog.h"
#include "app/mainwindow/MainWindow.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "platform/resources/ResourcesFolder.h"
#include "support/dialogs/AboutDialog.h"
#include "support/dialogs/CameraSettings.h"
#include "support/dialogs/ReportBugs.h"
#include "support/dialogs/WifiSettings.h"

namespace {

// English first: its texts are the forms' own.
const std::pair<const char*, Linguist::Language> kLanguages[] = {
    {"en_US", Linguist::English},           {"zh_CN", Linguist::ChineseSimplified},
    {"zh_HK", Linguist::ChineseTraditional}, {"de_DE", Linguist::German},
    {"fr_FR", Linguist::French},            {"ja_JP", Linguist::Japanese},
    {"es_ES", Linguist::Spanish},           {"it_IT", Linguist::Italian}};

class TranslatedUi : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::SetResourcesFolderOverride(ORVANE_BUILD_RESOURCES);
    scanview_test::useSettings({{"title", "Orvane"}, {"countdown", "3"}});
  }
  void TearDown() override {
    // The About dialogs loaded a language into the application's switcher, installed above the
    // tests' own translators: English (the source texts) leaves the next test unaffected.
    Singleton::single.linguist.changeLanguage(Linguist::English);
    Platform::SetResourcesFolderOverride("");
  }
};

// Every text a user reads on the widget's children: texts, tool tips and place-holders, by
// object name.
std::map<QString, QString> VisibleTexts(QWidget& root) {
  std::map<QString, QString> texts;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.isEmpty()) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) texts[name + ".text"] = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts[name + ".text"] = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) texts[name + ".placeholder"] = edit->placeholderText();
    if (!w->toolTip().isEmpty()) texts[name + ".toolTip"] = w->toolTip();
  }
  return texts;
}

// The English start-up language replaced at run time: both instances held German, as after a
// German start; the run-time one then loads English, and the view's re-translation must show
// the English texts everywhere (the start-up German translator is still installed below it).
TEST_F(TranslatedUi, SwitchingFromGermanToEnglishAtRunTimeShowsEnglishInTheScanView) {
  TavView view;
  view.retranslateUi();
  const std::map<QString, QString> source = VisibleTexts(view);
  ASSERT_EQ(source.at("label_2.text"), "Gain");

  Linguist startup, runtime;
  startup.changeLanguage(Linguist::German);
  runtime.changeLanguage(Linguist::German);
  ASSERT_EQ(runtime.currentLanguage(), Linguist::German);
  view.retranslateUi();
  const std::map<QString, QString> german = VisibleTexts(view);
  EXPECT_EQ(german.at("label_2.text"), QString::fromUtf8("Verstärkung"));
  int changed = 0;
  for (const auto& [key, text] : german) changed += text != source.at(key);
  EXPECT_GE(changed, 20);  // the labels, radio buttons, check boxes and the twelve tool tips

  QElapsedTimer timer;
  timer.start();
  runtime.changeLanguage(Linguist::English);
  view.retranslateUi();
  const qint64 elapsed = timer.nsecsElapsed();
  EXPECT_EQ(VisibleTexts(view), source);
  std::printf("German to English at run time, scan view re-translated: %.2f ms\n", elapsed / 1e6);
}

// The windows that exist in every language: the scan view and the dialogs, built after the
// language was loaded, as the application builds them. The setting "language" names the same
// language, since every About dialog built (also the main window's) loads it into the
// application's switcher, whose translator then decides every text.
std::vector<std::pair<QString, std::unique_ptr<QWidget>>> Windows(Linguist::Language language) {
  scanview_test::useSettings({{"title", "Orvane"}, {"countdown", "3"}, {"language", QString::number(language)}});
  std::vector<std::pair<QString, std::unique_ptr<QWidget>>> windows;
  auto view = std::make_unique<TavView>();
  view->resize(1260, 902);
  windows.emplace_back("scan_view", std::move(view));
  windows.emplace_back("new_project", std::make_unique<ProjectSettings>());
  windows.emplace_back("export_model", std::make_unique<ExportModel>());
  windows.emplace_back("setting_tips", std::make_unique<SettingTipsDialog>());
  windows.emplace_back("tips_show", std::make_unique<TipsShowDialog>());
  windows.emplace_back("stop_scan", std::make_unique<StopScanSettings>());
  windows.emplace_back("wifi_settings", std::make_unique<WifiSettings>());
  windows.emplace_back("report_bugs", std::make_unique<ReportBugs>());
  windows.emplace_back("device_refresh", std::make_unique<DeviceRefresh>());
  windows.emplace_back("camera_settings", std::make_unique<CameraSettings>());
  // Only its texts matter here: the discovery and update check it starts later stay off.
  auto main = std::make_unique<MainWindow>();
  main->startTimer().stop();
  windows.emplace_back("main_window", std::move(main));
  windows.emplace_back("about", std::make_unique<AboutDialog>());
  for (auto& [name, window] : windows) {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get())) << name.toStdString();
  }
  scanview_test::pump(50);
  return windows;
}

struct Fit {
  QString widget, text;
  int needed, available;
};

// The width a text needs on the widget (with the widget's own font, after the style sheets
// applied) against the width it has; labels that wrap compare heights instead.
bool Measure(QWidget* w, Fit& fit) {
  const QFontMetrics metrics(w->font());
  fit.widget = w->objectName();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    fit.text = label->text();
    if (fit.text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull()) return false;
    const QRect box = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                     -label->margin());
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(fit.text));
    if (rich) {
      QTextDocument doc;
      doc.setDefaultFont(w->font());
      doc.setHtml(fit.text);
      doc.setDocumentMargin(0);
      if (label->wordWrap()) doc.setTextWidth(box.width());
      fit.needed = label->wordWrap() ? int(doc.size().height()) : int(doc.idealWidth());
      fit.available = label->wordWrap() ? box.height() : box.width();
    } else if (label->wordWrap()) {
      fit.needed = metrics.boundingRect(box, Qt::TextWordWrap | label->alignment(), fit.text).height();
      fit.available = box.height();
    } else {
      fit.needed = metrics.horizontalAdvance(fit.text);
      fit.available = box.width();
    }
    return true;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    fit.text = button->text();
    if (fit.text.isEmpty()) return false;
    fit.needed = metrics.horizontalAdvance(QString(fit.text).remove('&'));
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = fit.text;
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      const auto element = qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
      fit.available = button->style()->subElementRect(element, &option, button).width();
    } else {
      const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
      fit.available = button->width() - 2 * margin;
    }
    if (!button->icon().isNull()) fit.available -= button->iconSize().width() + 4;
    return true;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    fit.text = edit->placeholderText();
    if (fit.text.isEmpty()) return false;
    fit.needed = metrics.horizontalAdvance(fit.text);
    const QMargins margins = edit->textMargins();
    fit.available = edit->width() - margins.left() - margins.right() - 8;  // frame and side room
    return true;
  }
  if (auto* group = qobject_cast<QGroupBox*>(w)) {
    fit.text = group->title();
    if (fit.text.isEmpty()) return false;
    fit.needed = metrics.horizontalAdvance(fit.text);
    fit.available = group->width() - 16;
    return true;
  }
  return false;
}

// One table over the languages and the widgets with text of every window: each translation
// fits the widget's size as the forms give it (a translation that does not fit is shortened).
TEST_F(TranslatedUi, EveryTextFitsItsWidgetInEveryLanguage) {
  ASSERT_STREQ(kLanguages[0].first, "en_US");
  std::string misfits;
  std::map<QString, int> sourceNeeds;
  std::printf("%-6s %-14s %-28s %7s %9s\n", "lang", "window", "widget", "needed", "available");
  for (const auto& [code, language] : kLanguages) {
    Linguist linguist;
    linguist.changeLanguage(language);
    ASSERT_EQ(linguist.currentLanguage(), language) << code;
    for (auto& [name, window] : Windows(language)) {
      for (QWidget* w : window->findChildren<QWidget*>()) {
        Fit fit;
        // Hidden widgets count where the form places them itself (the dialogs' hint labels);
        // in a layout a hidden widget has no size yet.
        const bool placed = w->parentWidget() && !w->parentWidget()->layout();
        if ((!w->isVisibleTo(window.get()) && !placed) || !Measure(w, fit)) continue;
        // A widget the form sizes to nothing (the HDR dialog's title label) shows no text.
        if (w->width() == 0 || w->height() == 0) continue;
        // The form's own text is the bound where even the English one does not fit.
        int& source = sourceNeeds[name + "/" + fit.widget];
        if (QString(code) == "en_US") source = fit.needed;
        const bool fits = fit.needed <= std::max(fit.available, source);
        std::printf("%-6s %-14s %-28s %7d %9d%s\n", code, qPrintable(name), qPrintable(fit.widget),
                    fit.needed, fit.available, fits ? "" : "  DOES NOT FIT");
        if (!fits)
          misfits += std::string(code) + " " + name.toStdString() + " " + fit.widget.toStdString() + ": \"" +
                     fit.text.toStdString() + "\" needs " + std::to_string(fit.needed) + " of " +
                     std::to_string(fit.available) + "\n";
      }
    }
  }
  EXPECT_TRUE(misfits.empty()) << misfits;
}

// Pictures of every window in every language, for a reader of the translations.
TEST_F(TranslatedUi, ScreenshotsOfEveryWindowInEveryLanguage) {
  for (const auto& [code, language] : kLanguages) {
    Linguist linguist;
    linguist.changeLanguage(language);
    for (auto& [name, window] : Windows(language)) {
      const QString path = scanview_test::OutputPath(QString("i18n_%1_%2.png").arg(code, name));
      EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
  }
}

}  // namespace
