/*
 * Shows the about dialog with the application version, a model text derived from the device
 * serial, the serial, firmware and algorithm, plus language and sound settings. Those settings are
 * written straight into the shared configuration. The constructor reads the device and settings
 * through init and prepares the upgrade message box. It fills the language box last, so that
 * filling it triggers the language slot. Links and the help file open through options_.openUrl,
 * which defaults to the desktop services.
 */
#include "support/dialogs/AboutDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QStringList>

#include "app/AppResources.h"
#include "app/Singleton.h"
#include "app/widgets/Prompter.h"
#include "support/dialogs/ReportBugs.h"
#include "support/dialogs/WifiSettings.h"

namespace {

// The serial's characters from `from` on; empty when the serial is too short, so a test that
// reaches past its end fails.
QString Part(const QString& serial, int from, int count) {
  // A 15-character serial asked for 2 characters from 14 gives empty, because 16 are needed.
  return serial.size() >= from + count ? serial.mid(from, count) : QString();
}

}  // namespace

// The first matching row wins.
QString AboutDialog::modelText(const QString& serial) {
  // The three-character test includes position 13. A serial with "0A3" at 13–15 therefore returns
  // the first row's text before any row testing positions 14–15 alone is reached.
  const QString variant = Part(serial, 13, 3);
  const QString model = Part(serial, 14, 2);
  if (variant == "0A3") return ": Arlen";
  if (variant == "0A4" || variant == "0A5") return ": Arlen2";
  if (variant == "1A4") return ": Yorix-1";
  if (Part(serial, 13, 2) == "0H") return ": Tessary";
  if (variant == "1H1") return ": Wendel";
  if (model == "D1") return ": Dorin 08";
  if (model == "D2") return ": Dorin 20";
  if (model == "D3") return ": Dorin 50";
  if (Part(serial, 14, 1) == "M") return ": Elmar";
  // Returned when no row matches, including for an empty serial.
  return ": Unknow";
}

namespace {

// Each language in its own language; the index is the translation switcher's number.
const char* const kLanguages[] = {"(Auto)",   "简体中文", "繁體中文", "English", "Deutsch",
                                  "Français", "日本語",   "Español",  "Italiano"};

}  // namespace

AboutDialog::AboutDialog(QWidget* parent, AboutDialogOptions options)
    : QDialog(parent),
      prompter_(options.prompter ? *options.prompter : Prompter::real()),
      options_(std::move(options)) {
  if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  initAppResources();  // the sounds box's pictures
  ui.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  // The help link opens in the system's browser, through the opener so tests can watch it.
  ui.label_9->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Turned off so the label emits linkActivated instead of opening the link itself.
  ui.label_9->setOpenExternalLinks(false);
  connect(ui.label_9, &QLabel::linkActivated, this, [this](const QString& link) { options_.openUrl(QUrl(link)); });
  // The upgrade box closes only when the upgrade ends: its one (hidden) button would otherwise
  // answer Escape and the window manager's close.
  sysFirmwareBox.installEventFilter(this);
  init();
  // An empty or non-numeric setting gives 0, the first entry.
  const int language = setting("language").toInt();
  // Filled after connect-by-name: the first entry and the selection each run the language slot.
  for (int i = 0; i < int(std::size(kLanguages)); ++i) ui.comboBoxLanguage->addItem(QString::fromUtf8(kLanguages[i]), i);
  // With 0, adding the first entry has already selected it and run the slot, so this call changes
  // nothing.
  ui.comboBoxLanguage->setCurrentIndex(language);
}

AboutDialog::~AboutDialog() {
  // Threads are stopped and waited for before the dialog's members are destroyed.
  threads_.stop();
  threads_.waitIdle();
}

QString AboutDialog::setting(const QString& name) const { return Singleton::single.configure.getValue(name, ""); }

KrDevice* AboutDialog::device() const { return Singleton::single.device.load(); }

void AboutDialog::init() {
  KrDevice* driver = device();
  sn = driver ? driver->getDeviceInfo("equip_id") : QString();
  // Only a device whose "ip" information reads as 1 is treated as networked.
  networkDevice = driver && driver->getDeviceInfo("ip").toInt() == 1;
  ui.labelWifiSettings->hide();
  ui.btnClick->hide();
  ui.btnUpdateFirmware->hide();
  const int sounds = setting("sounds").toInt();
  // Any non-zero value turns sounds on.
  soundsStatus = sounds != 0;
  ui.checkBoxSounds->setChecked(soundsStatus);
  // A networked device gets the firmware button; any other gets the Wi-Fi settings link and
  // button.
  if (networkDevice) {
    ui.btnUpdateFirmware->show();
  } else {
    ui.labelWifiSettings->show();
    ui.btnClick->show();
  }
  showValues(true, true);
  initSysFirmwareMsgBox(
      tr("The system firmware download is complete and is upgrading, please do not plug or unplug it during the "
         "process. It will take 3 minutes."));
  checkSyeFirmwareVersion();
  // UniqueConnection keeps a second init from connecting the close twice.
  connect(this, &AboutDialog::closeMessageBox, &sysFirmwareBox, &QMessageBox::accept, Qt::UniqueConnection);
}

void AboutDialog::initShow() { showValues(false, false); }

void AboutDialog::showValues(bool cutFirmware, bool hideModelForN) {
  KrDevice* driver = device();
  auto info = [driver](const char* key) { return driver ? driver->getDeviceInfo(key) : QString(); };
  QString version = setting("appVersion");
  if (version.isEmpty()) version = "1.0.0";
  ui.label_3->setText(tr("Version") + ": " + version);
  ui.label_2->setText(tr("Model") + modelText(info("equip_id")));
  ui.label_5->setText(tr("SN") + ": " + info("equip_id"));
  const QString firmware = info("firmware");
  // On first show, a networked device's firmware is cut to 15 characters; after a language change
  // it is shown in full.
  ui.label_6->setText(tr("Firmware") + ": " + (cutFirmware && networkDevice ? firmware.left(15) : firmware));
  ui.label_7->setText(tr("Algorithm") + ": " + info("algorithm"));

  // Only the first character of appType chooses the link.
  const QString appType = setting("appType").left(1);
  // The address serves as both the href and the visible text.
  auto link = [](const QString& address) { return QString("<a href=\"%1\">%1</a>").arg(address); };
  if (appType == "R") {
    ui.label_9->setText(link(kForumAddress));
  } else if (appType == "C") {
    ui.label_9->setText(link(kSecondBrandAddress));
  } else if (appType == "N") {
    ui.label_8->hide();
    // Only the first call hides the model. initShow passes false but never shows it again.
    if (hideModelForN) ui.label_2->hide();
  } else {
    ui.label_8->hide();
  }
}

void AboutDialog::retranslateUi() { ui.retranslateUi(this); }

void AboutDialog::closeEvent(QCloseEvent* event) {
  event->accept();
  // The close becomes a reject, so the dialog ends with the Rejected result.
  reject();
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &sysFirmwareBox) {
    if (event->type() == QEvent::Close) {
      event->ignore();
      // Swallowing the close keeps the upgrade box open until closeMessageBox accepts it.
      return true;
    }
    // Escape is swallowed for the same reason.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void AboutDialog::onPenUrl(QString url) { options_.openUrl(QUrl(url)); }

void AboutDialog::on_LookHelpDocBtn_clicked() {
  // Help.pdf is expected next to the executable.
  options_.openUrl(QUrl(QString("file:///%1").arg(QCoreApplication::applicationDirPath() + "/Help.pdf")));
}

void AboutDialog::on_btnClick_clicked() {
  WifiSettings dialog(this, &prompter_);
  prompter_.exec(dialog);
}

void AboutDialog::on_btnReportBugs_clicked() {
  ReportBugs dialog(this, &prompter_);
  prompter_.exec(dialog);
}

void AboutDialog::on_comboBoxLanguage_currentIndexChanged() {
  // Stores the index, reloads the translator from configuration, tells listeners and then redraws
  // the texts in the new language.
  Singleton::single.configure.setValue("language", QString::number(ui.comboBoxLanguage->currentIndex()));
  Singleton::single.linguist.init(&Singleton::single.configure);
  emit emitChangeLanguage();
  initShow();
}

void AboutDialog::on_checkBoxSounds_clicked() {
  soundsStatus = ui.checkBoxSounds->isChecked();
  // Stored as "1" or "0", which init reads back with toInt.
  Singleton::single.configure.setValue("sounds", soundsStatus ? "1" : "0");
}
