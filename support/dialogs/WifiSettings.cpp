/*
 * Shows the scanner's Wi-Fi name and password in two fields, checks them with the WifiConfig rules
 * and writes them back on Confirm. Opening reads the values through a WifiWorkingCopy, fills the
 * fields and sets each field's mark and hint. Confirm checks both fields, fetches a second working
 * copy, replaces the two quoted values in its text, writes it to the scanner, accepts the dialog
 * and then runs the restart tip through the prompter. Each WifiWorkingCopy is a local that removes
 * its folder on return, so no file is kept between opening and Confirm. RunningDevice gates both
 * transfers: without a running scanner that holds a camera, the fields stay empty and Confirm does
 * nothing.
 */
#include "support/dialogs/WifiSettings.h"

#include <QAction>
#include <QDebug>
#include <QIcon>

#include "app/Singleton.h"
#include "app/dialogs/SettingTipsDialog.h"
#include "app/widgets/Prompter.h"
#include "support/dialogs/WifiConfig.h"

namespace {

const char kValidStyle[] = "background-color: rgb(240, 240, 240);border-image: url(:/pelo/Resources/correct.png);color:#484848;";
const char kInvalidStyle[] = "background-color: rgb(240, 240, 240);border-image: url(:/pelo/Resources/error.png);color:#484848;";

// A valid value hides the hint and gets the correct image; an invalid one shows the hint and gets
// the error image.
void ShowMark(bool valid, QLabel* mark, QLabel* hint) {
  hint->setVisible(!valid);
  mark->setStyleSheet(valid ? kValidStyle : kInvalidStyle);
}

// The driver when a scanner runs and holds a camera; null otherwise (nothing to read or write).
KrDevice* RunningDevice() {
  KrDevice* device = Singleton::single.device.load();
  if (!device || device->currentState() == KrDevice::kStopped || !device->hasCamera()) return nullptr;
  return device;
}

}  // namespace

void InitSupportDialogResources();

// The reference binds either to the caller's prompter or to Prompter::real(), so the given
// prompter must outlive the dialog.
WifiSettings::WifiSettings(QWidget* parent, Prompter* prompter)
    : QDialog(parent), prompter_(prompter ? *prompter : Prompter::real()) {
  InitSupportDialogResources();
  ui.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  ui.lineEditSsid->setPlaceholderText(tr("Name"));
  ui.lineEditPsk->setPlaceholderText(tr("Password"));
  eyeAction = new QAction(ui.lineEditPsk);
  eyeAction->setIcon(QIcon(":/pelo/Resources/eye_close.png"));
  ui.lineEditPsk->addAction(eyeAction, QLineEdit::TrailingPosition);
  ui.lineEditPsk->setEchoMode(QLineEdit::Password);
  // With no running scanner or no fetched copy, this returns early: the fields stay empty and no
  // mark or hint is set.
  readWifiInfo();
  ui.labelNoteSsid->setText(tr("Enter 1-32 characters."));
  ui.labelNotePsk->setText(tr("Enter 8-32 numbers, English letters, punctuation marks or their combination."));
  connect(eyeAction, &QAction::triggered, this, &WifiSettings::on_eyeAction_slot);
}

WifiSettings::~WifiSettings() = default;

bool WifiSettings::isNumebersAndLetters(const QString& text) { return WifiConfig::isValidPassword(text); }

bool WifiSettings::checkName() {
  const bool valid = WifiConfig::isValidName(ui.lineEditSsid->text());
  ShowMark(valid, ui.labelSSid, ui.labelNoteSsid);
  return valid;
}

bool WifiSettings::checkPassword() {
  const bool valid = isNumebersAndLetters(ui.lineEditPsk->text());
  ShowMark(valid, ui.labelPsk, ui.labelNotePsk);
  return valid;
}

void WifiSettings::readWifiInfo() {
  KrDevice* device = RunningDevice();
  if (!device) return;
  WifiWorkingCopy copy(*device);
  if (!copy.fetched()) return;
  const WifiConfig::Values values = WifiConfig::read(copy.text());
  ui.lineEditSsid->setText(values.name);
  ui.lineEditPsk->setText(values.password);
  checkName();
  checkPassword();
}

void WifiSettings::on_closeBtn_clicked() { reject(); }

void WifiSettings::on_btnCancel_clicked() { reject(); }

void WifiSettings::on_btnConfirm_clicked() {
  // The name is checked before the password gate, so both fields update their mark and hint on one
  // press even when both values are wrong.
  const bool nameValid = checkName();
  if (!checkPassword()) return;
  if (!nameValid) return;
  KrDevice* device = RunningDevice();
  if (!device) return;
  // A new copy is fetched here instead of reusing the text read at opening, so the replacement
  // applies to the file as the scanner holds it now.
  WifiWorkingCopy copy(*device);
  if (!copy.fetched()) return;
  QString text = copy.text();
  if (!WifiConfig::replace(text, ui.lineEditSsid->text(), ui.lineEditPsk->text())) {
    // Without both quoted values the edit would land outside them and damage the file.
    qDebug("Wi-Fi settings: the scanner's Wi-Fi file lacks its quoted name and password; nothing written");
    return;
  }
  if (!copy.writeBack(*device, text)) {
    qDebug("Wi-Fi settings: writing the Wi-Fi file to the scanner failed");
    return;
  }
  // Every earlier return leaves the dialog open without a message box, so only a write the device
  // took closes it.
  accept();
  // The tip restarts the scanner on request; what it returns changes nothing here.
  SettingTipsDialog tips(this);
  prompter_.exec(tips);
}

void WifiSettings::on_eyeAction_slot() {
  // Any echo mode other than Normal switches to Normal with the open-eye icon, and Normal switches
  // back to Password with the closed-eye icon.
  if (ui.lineEditPsk->echoMode() != QLineEdit::Normal) {
    eyeAction->setIcon(QIcon(":/pelo/Resources/eye_open.png"));
    ui.lineEditPsk->setEchoMode(QLineEdit::Normal);
  } else {
    eyeAction->setIcon(QIcon(":/pelo/Resources/eye_close.png"));
    ui.lineEditPsk->setEchoMode(QLineEdit::Password);
  }
}
