// The scan view's project and scan commands: New, Open, Start / Pause / Resume, Stop,
// Rollback, Delete, Mesh, Texture, Export and the view buttons under the 3D view.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <chrono>
#include <map>

#include "app/scanview/DeviceRefresh.h"
#include "app/scanview/TavView.h"
#include "app/scanview/detail/ProcessorSeam.h"
#include "app/scanview/detail/ScanViewServices.h"
#include "app/scanview/detail/ScannerAccess.h"
#include "app/dialogs/ExportModel.h"
#include "app/dialogs/ProjectSettings.h"
#include "app/dialogs/StopScanSettings.h"
#include "app/widgets/CountdownDialog.h"
#include "app/widgets/Prompter.h"
#include "device/util/KrUtil.h"
#include "processor/KrModel.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/FileUtils.h"
#include "ui_TavViewUIClass.h"

namespace {

using app_detail::setting;

// Below this much free space (MiB) a new project is not started.
constexpr int kMinFreeSpaceM = 300;

// Style sheets for the RGB, background and device-list buttons. Each keeps the grey background and
// swaps the border image, and the "Locked" ones go with a disabled button.
const char kRgbLocked[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/close_rgb_lock.png);color:#484848;";
// Used only after New with texture on; unlike kRgbOn it sets no text colour.
const char kRgbOnAfterNew[] =
    "border-image: url(:/pelo/Resources/open_rgb.png);background-color: rgb(200, 200, 200);";
const char kRgbOn[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/open_rgb.png);color:#484848;";
const char kRgbOff[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/close_rgb.png);color:#484848;";
const char kBackgroundLocked[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/background_close_rgb_lock.png);color:#484848;";
const char kBackgroundOn[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/background_open_rgb.png);color:#484848;";
const char kBackgroundOff[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/background_close_rgb.png);color:#484848;";
const char kDeviceListLocked[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/device_refresh_lock.png);color:#484848;";
const char kDeviceList[] =
    "background-color: rgb(200, 200, 200);border-image: "
    "url(:/pelo/Resources/device_refresh.png);color:#484848;";

// "No scanner": no driver, or one in the stopped state (a paused one still counts).
bool noScanner() { return !app_detail::scannerRunning(); }

// Both helpers do nothing when there is no scanner driver.
void resumeScanner() {
  if (KrDevice* device = app_detail::scanner()) device->resume();
}

void pauseScanner() {
  if (KrDevice* device = app_detail::scanner()) device->pause();
}

// A name that stays one file inside the chosen folder.
bool isPlainFileName(const QString& name) {
  // The check is made on the UTF-8 bytes of the name.
  return QN::FileUtils::IsPlainFileName(name.toUtf8().toStdString());
}

// Every listed widget gets the same enabled state.
void enableAll(std::initializer_list<QWidget*> widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

// A mesh or texture step runs, which the processor can cancel.
bool cancellableStatus(const KrProcessor& processor) {
  // Read once, so both comparisons see the same status.
  const KrProcessor::Status status = processor.status();
  return status == KrProcessor::kMeshing || status == KrProcessor::kTexturing;
}

// Copies the dialog's std::map into the QMap the processor takes; both have unique keys, so
// nothing is lost or merged.
QMap<QString, QString> toQMap(const std::map<QString, QString>& params) {
  QMap<QString, QString> map;
  for (const auto& [key, value] : params) map.insert(key, value);
  return map;
}

}  // namespace

// Passing null makes prompter() fall back to Prompter::real() again.
void TavView::setPrompter(Prompter* prompter) { prompter_ = prompter; }

// An empty function makes New ask KrUtil::getDiskFreeSizeM instead.
void TavView::setFreeSpaceFunction(FreeSpaceFunction freeSpace) {
  freeSpace_ = std::move(freeSpace);
}

// Every dialog, chooser and message box in these commands goes through this, so replacing the
// prompter replaces all of them.
Prompter& TavView::prompter() const { return prompter_ ? *prompter_ : Prompter::real(); }

void TavView::clearMessage() {
  ui->labelMessage->setText(QString());
  ui->labelMessage->hide();
}

// Sends the text on updateui with codes 1 and 0; New and Open use codes 1 and -1 for the project
// folder.
void TavView::showStatus(const QString& text) { emit updateui(1, 0, text); }

void TavView::setStartButton(const QIcon& icon, const QString& word) {
  ui->btnStart->setIcon(icon);
  ui->btnStart->setToolTip(richToolTip(word));
}

// Layout while a project is open: only Start and Stop are usable.
void TavView::enableScanButtons() {
  ui->btnNew->setEnabled(false);
  enableAll({ui->btnStart, ui->btnStop}, true);
  enableAll({ui->btnOpen, ui->btnDelete, ui->btnOptimize, ui->btnMesh, ui->btnTexture}, false);
  ui->modelView->setFocus();
}

// New does its work only in kIdle: scanner, free space, dialog and name checks come first, and any
// of them ends the command with nothing changed. In any other state it only sets the scan buttons.
void TavView::on_btnNew_clicked() {
  clearMessage();
  if (noScanner()) {
    showStatus(tr("No device was found, please plug in."));
    ui->modelView->setFocus();
    return;
  }
  if (viewState_.load() == kIdle) {
    const QString folder = QCoreApplication::applicationDirPath();
    // With kMinFreeSpaceM at 300, 299 MiB free stops New and 300 lets it go on.
    const int freeM = freeSpace_ ? freeSpace_(folder) : KrUtil::getDiskFreeSizeM(folder);
    if (freeM < kMinFreeSpaceM) {
      KrUtil::showInformation(setting("title"), tr("No enough memory."), prompter());
      ui->modelView->setFocus();
      return;
    }
    ProjectSettings dialog(this, prompter());
    if (prompter().exec(dialog) != QDialog::Accepted) {
      ui->modelView->setFocus();
      return;
    }
    // A reused name never merges two scans: the old project goes first, as the dialog asked,
    // or New stops with the old project kept.
    const QString name = dialog.projectParams["mid"];
    QString why;
    // When the project exists, a false replaceProject stops New before DiscardProject runs. With
    // replaceProject true, only a failed discard stops it.
    if (KrModel::ProjectExists(name) &&
        (!dialog.replaceProject || !KrModel::DiscardProject(name, &why))) {
      KrUtil::showTextInformation(setting("title"),
                                  tr("The project \"%1\" could not be replaced.").arg(name),
                                  prompter());
      ui->modelView->setFocus();
      return;
    }
    // These stay locked for the project's life; Stop with action 1 unlocks them.
    ui->btnBackground->setEnabled(false);
    ui->btnBackground->setStyleSheet(kBackgroundLocked);
    ui->btnDeviceRefresh->setEnabled(false);
    ui->btnDeviceRefresh->setStyleSheet(kDeviceListLocked);

    // A reference, so the zmax and non_rigid_size entries added below go into the dialog's own
    // map.
    std::map<QString, QString>& params = dialog.projectParams;
    // operator[] inserts an empty value for a missing key, and toInt reads that as 0: no accuracy
    // type and no texture.
    const int accuracy = params["accuracy_type"].toInt();
    const int texture = params["texture"].toInt();
    // The last argument is 1 only for a textured project.
    executeAlgoCmd(0xB00, 1, texture == 1 ? 1 : 0);
    // A 10 ms pause through sleepFor, which a set sleep function replaces.
    sleepFor(std::chrono::microseconds(10000));
    if (texture == 1) {
      colorRenderOn_ = true;
      ui->btnRgb->setStyleSheet(kRgbOnAfterNew);
      ui->btnRgb->show();
      ui->btnRgb->setEnabled(true);
    } else {
      ui->btnRgb->setEnabled(false);
      ui->btnRgb->setStyleSheet(kRgbLocked);
    }
    // A depth Auto choice is switched to manual, sending mode 0 to the camera, before the scan
    // configuration is set.
    if (ui->radio_depth_auto->isChecked()) {
      ui->radio_depth_manual->setChecked(true);
      on_radio_depth_manual_clicked();
    }
    setScanConfigParam(accuracy, params);
    params["zmax"] = setting("zmax");
    params["non_rigid_size"] = setting("nonRigidSize");

    // A null result leaves viewState_ at kIdle; a message appears only when the name is now in
    // use.
    currentModel_ = processor().start(toQMap(params));
    if (currentModel_) {
      viewState_ = kReady;
      setStartButton(startIcon_, tr("Start"));
      emit updateui(1, -1, currentModel_->folder);
      // Mode 0, the same value the manual depth radio sends.
      sendDepthExposureMode(0);
    } else if (KrModel::ProjectInUse(name)) {
      // Another scan claimed the name since the dialog closed.
      KrUtil::showTextInformation(setting("title"), ProjectSettings::InUseText(name), prompter());
    }
    // The scanner streams again whether or not the project started.
    resumeScanner();
    ui->modelView->setFocus();
  }
  // Reached after the setup whether or not a model started, and directly in any state other than
  // kIdle.
  enableScanButtons();
}

void TavView::on_btnOpen_clicked() {
  clearMessage();
  if (noScanner()) {
    showStatus(tr("No device was found, please plug in."));
    ui->modelView->setFocus();
    return;
  }
  // The chooser opens in tessarydata under the home folder; an empty path means it was cancelled.
  const QString path =
      prompter().openFileName(this, QStringLiteral("Open Model"), QDir::homePath() + "/tessarydata",
                              QStringLiteral("Document files (*.tzprj);;All files(*.*)"));
  if (path.isEmpty()) {
    ui->modelView->setFocus();
    return;
  }
  const std::string bytes = KrUtil::qstringToString(path);
  // The project file is loaded from the chosen path's folder and its name without extension.
  projFile_->loadProject(QN::FileUtils::GetFilePath(bytes), QN::FileUtils::GetFileNameNoExt(bytes));
  const int accuracy = projFile_->propAccuracyType();

  // The scanner's depth stream at the project's size; a refused switch ends Open silently.
  std::map<QString, QString> params;
  // A nonzero accuracy type asks for 640x400 and zero for 320x200. A refusal returns before
  // processor().clear(), so the model loaded before stays.
  if (!applyDepthStreamSize(accuracy != 0 ? 640 : 320, accuracy != 0 ? 400 : 200, params)) return;
  processor().clear();
  params["zmax"] = setting("zmax");
  params["non_rigid_size"] = setting("nonRigidSize");

  // The processor was cleared above, so a null result leaves no model loaded.
  currentModel_ = processor().load(path, toQMap(params));
  if (!currentModel_) {
    ui->modelView->setFocus();
    return;
  }
  viewState_ = kReady;
  setStartButton(startIcon_, tr("Start"));
  emit updateui(1, -1, currentModel_->folder);
  // Background removal is off for an opened project; setRGBValid does nothing if it is already
  // off.
  setRGBValid(false);
  resumeScanner();
  ui->modelView->setFocus();
  enableScanButtons();
  resumeScanner();
  ui->modelView->setFocus();
}

void TavView::on_btnStart_clicked() {
  // Ignored while a mesh or texture step has set busy_.
  if (busy_.load()) {
    ui->modelView->setFocus();
    return;
  }
  clearMessage();
  // Disabled first; pausing turns them on again and resuming leaves them off.
  enableAll({ui->btnRollback, ui->btnDelete}, false);
  if (noScanner()) {
    showStatus(tr("No device was found, please plug in."));
    ui->modelView->setFocus();
    return;
  }
  // Start toggles: kScanning pauses, and any other state starts or resumes after the countdown.
  if (viewState_.load() == kScanning) {
    doScanPause();
  } else {
    // From a completed scan (state 3) the scan continues on its result.
    viewState_ = kReady;
    CountdownDialog countdown(this);
    // Text that is not a number reads as 0, which skips the countdown.
    const int seconds = ui->lineEdit_countdown->text().toInt();
    // The field's validator allows 0 to 9; a negative count would never end.
    if (seconds > 0) countdown.Run(seconds, prompter());
    doScanResume();
  }
  ui->btnNew->setEnabled(false);
  enableAll({ui->btnStart, ui->btnStop}, true);
  enableAll({ui->btnOpen, ui->btnOptimize, ui->btnMesh, ui->btnTexture}, false);
  ui->modelView->setFocus();
  emit updateui(5, 1, QString());
}

void TavView::doScanPause() {
  // Also run by Stop before its dialog. The button's word becomes "Resume" and Rollback and Delete
  // become usable.
  viewState_ = kReady;
  setStartButton(startIcon_, tr("Resume"));
  enableAll({ui->btnRollback, ui->btnDelete}, true);
  processor().pause();
}

void TavView::doScanResume() {
  // Both the processor and the scanner stream resume, and Rollback stays off while scanning.
  viewState_ = kScanning;
  setStartButton(pauseIcon_, tr("Pause"));
  processor().resume();
  resumeScanner();
  ui->btnRollback->setEnabled(false);
}

void TavView::on_btnStop_clicked() {
  // The scan is paused before the dialog opens, so a cancelled dialog leaves it paused with
  // "Resume" on Start.
  doScanPause();
  StopScanSettings dialog(this);
  if (prompter().exec(dialog) != QDialog::Accepted) {
    // Closed: the scan stays paused.
    ui->btnStop->setEnabled(true);
    ui->modelView->setFocus();
    return;
  }
  // Action 1 restarts and unlocks the buttons New locked, and action 0 fuses the scan; any other
  // value leaves it paused.
  if (dialog.stopAction == 1) {
    ui->btnRgb->setEnabled(false);
    ui->btnRgb->setStyleSheet(kRgbLocked);
    ui->btnBackground->setEnabled(true);
    ui->btnBackground->setStyleSheet(kBackgroundOn);
    ui->btnDeviceRefresh->setEnabled(true);
    ui->btnDeviceRefresh->setStyleSheet(kDeviceList);
    restartScan();
  } else if (dialog.stopAction == 0) {
    completeSacn();
  }
}

void TavView::completeSacn() {
  // The message is set, fuse() runs on this thread, and the message is cleared right after it
  // returns.
  ui->labelMessage->setText(tr("Stopping, please wait for a while..."));
  ui->labelMessage->show();
  ui->btnRollback->setEnabled(false);
  processor().fuse();
  clearMessage();
  // Idle with the scanner paused. Start stays enabled while New, Open, Stop and Delete are
  // disabled.
  viewState_ = kIdle;
  pauseScanner();
  enableAll({ui->btnStop, ui->btnOpen, ui->btnDelete, ui->btnNew}, false);
  setStartButton(startIcon_, tr("Start"));
}

void TavView::restartScan() {
  clearMessage();
  ui->btnRollback->setEnabled(false);
  // Without a scanner this returns before processor().restart(), so the scan stays paused.
  if (noScanner()) {
    showStatus(tr("No device was found, please plug in."));
    ui->modelView->setFocus();
    return;
  }
  // "Pause", as at construction: Start stays disabled until the next project.
  setStartButton(startIcon_, tr("Pause"));
  processor().restart();
  // Idle with only New and Open usable.
  viewState_ = kIdle;
  ui->btnRollback->setEnabled(false);
  enableAll({ui->btnNew, ui->btnOpen}, true);
  enableAll({ui->btnStart, ui->btnStop, ui->btnDelete, ui->btnOptimize, ui->btnMesh,
              ui->btnTexture},
             false);
  ui->modelView->setFocus();
  emit updateui(5, 1, QString());
}

void TavView::on_btnRollback_clicked() {
  clearMessage();
  ui->modelView->setFocus();
  // Rollback is enabled only while paused, through doScanPause.
  processor().undo();
}

void TavView::on_btnDelete_clicked() {
  // Only a Yes answer removes; the message is cleared either way.
  if (KrUtil::showInformation(tr("Orvane"), tr("Are you sure to remove?"), prompter()) ==
      QMessageBox::Yes)
    processor().remove();
  clearMessage();
  ui->modelView->setFocus();
}

void TavView::on_btnMesh_clicked() {
  qDebug().noquote() << "<mesh>! ----  on_btnMesh_clicked!";
  if (busy_.load()) return;
  // busy_ is set before the fill-hole question, so a second Mesh, Texture or Start is ignored
  // while the question is open.
  busy_ = true;
  const bool fillHoles =
      KrUtil::showInformation(tr("Orvane"), tr("Are you sure to fill hole?"), prompter()) ==
      QMessageBox::Yes;
  clearMessage();
  ui->modelView->setFocus();
  enableAll({ui->btnOpen, ui->btnMesh, ui->btnTexture, ui->btnNew, ui->btnOptimize}, false);
  // Start is enabled here, but on_btnStart_clicked returns at once while busy_ is set.
  ui->btnStart->setEnabled(true);
  // A No answer meshes without filling holes.
  processor().mesh(fillHoles);
  // The step's end message, queued behind this, hides the control again.
  setCancellableStep(cancellableStatus(processor()));
  qDebug().noquote() << "<mesh>! ----  krProcessor.mesh()!";
}

void TavView::on_btnTexture_clicked() {
  // Same guard as Mesh, with no question, and Start is disabled as well.
  if (busy_.load()) return;
  busy_ = true;
  clearMessage();
  ui->modelView->setFocus();
  enableAll({ui->btnOpen, ui->btnTexture, ui->btnStart, ui->btnNew, ui->btnOptimize}, false);
  processor().texture();
  // The cancel control shows only if the status is still kMeshing or kTexturing once texture()
  // returns.
  setCancellableStep(cancellableStatus(processor()));
}

void TavView::cancelStep() {
  // Does nothing unless a cancellable step is shown; the control is hidden before the processor is
  // asked to cancel.
  if (!cancellableStep_) return;
  setCancellableStep(false);
  processor().cancel();
}

void TavView::setCancellableStep(bool on) {
  // Emits only on a change, so repeated calls with the same value send nothing.
  if (on == cancellableStep_) return;
  cancellableStep_ = on;
  emit cancellableStepChanged(on);
}

void TavView::on_btnOptimize_clicked() {
  // Ignored while an export runs.
  if (exporting_) return;
  const QString folder = prompter().existingDirectory(this, tr("Export Model"), QString());
  // A cancelled chooser ends the command: an empty folder would put the file at the root.
  if (folder.isEmpty()) return;
  ExportModel dialog(this);
  if (prompter().exec(dialog) != QDialog::Accepted) return;
  // The name must not lead out of the chosen folder; with no project there is nothing to save.
  if (!currentModel_ || !isPlainFileName(dialog.fileName)) return showExportResult(false);
  // For example, folder "/data", name "cup" and type "stl" give "/data/cup.stl".
  startExport(currentModel_, folder + "/" + dialog.fileName + "." + dialog.fileType);
}

void TavView::startExport(KrModel* model, const QString& path) {
  // Each widget's enabled state is recorded, so finishExport restores exactly those values rather
  // than enabling everything.
  exporting_ = true;
  // Each of these calls into the processor, which the export holds until it has written.
  exportLocked_.clear();
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui->btnNew, ui->btnOpen, ui->btnStart, ui->btnStop, ui->btnRollback, ui->btnDelete,
           ui->btnMesh, ui->btnTexture, ui->btnOptimize, ui->btnRgb, ui->btnBackground,
           ui->ClippingcheckBox}) {
    exportLocked_.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
  emit exportingChanged(true);
  // Assigning to a std::thread that is still joinable calls std::terminate, so the previous worker
  // is joined first.
  joinExportWorker();
  // The record stays: New and Open, which replace it, are disabled until the result comes.
  exportWorker_ = std::thread([this, model, path] {
    // saveTo runs on the worker; its result is handed to postToUi together with the finishExport
    // call.
    const bool ok = model->saveTo(path);
    postToUi({[this, ok] { finishExport(ok); }});
  });
}

void TavView::finishExport(bool ok) {
  // The post is the worker's last step, so this join waits only for the lambda to return.
  joinExportWorker();
  // Each widget gets back the state it had before the export.
  for (const auto& [widget, enabled] : exportLocked_) widget->setEnabled(enabled);
  exportLocked_.clear();
  exporting_ = false;
  emit exportingChanged(false);
  // An export that ends after the exit was confirmed shows no box to a closing window.
  if (!closing_) showExportResult(ok);
}

void TavView::joinExportWorker() {
  if (exportWorker_.joinable()) exportWorker_.join();
}

void TavView::showExportResult(bool ok) {
  // One box for both outcomes, with an Information icon and only OK.
  QMessageBox box;
  box.setWindowFlags(Qt::WindowFlags(7));
  box.setText(ok ? tr("Model have saved") : tr("Model save failed"));
  box.setIcon(QMessageBox::Information);
  box.setStandardButtons(QMessageBox::Ok);
  prompter().exec(box);
}

void TavView::on_btnHome_clicked() { processor().home(true); }

void TavView::on_btnRgb_clicked() {
  // The flag flips first, then the processor and the style sheet follow its new value.
  colorRenderOn_ = !colorRenderOn_;
  processor().setRenderColor(colorRenderOn_);
  ui->btnRgb->setStyleSheet(colorRenderOn_ ? kRgbOn : kRgbOff);
}

void TavView::on_btnBackground_clicked() { setRGBValid(!backgroundOn_); }

void TavView::setRGBValid(bool valid) {
  // Only a change reaches the processor; backgroundOn_ is set after the call.
  if (valid == backgroundOn_) return;
  processor().setRGBBGValid(valid);
  backgroundOn_ = valid;
  ui->btnBackground->setStyleSheet(valid ? kBackgroundOn : kBackgroundOff);
}

void TavView::on_btnDeviceRefresh_clicked() {
  KrDevice* device = app_detail::scanner();
  // Without a scanner the serial is empty, and modelCode decides on that.
  const QString serial = device ? device->getDeviceInfo("equip_id") : QString();
  // Model "A5" has no list to switch in.
  if (DeviceCodes::modelCode(serial) == QLatin1String("A5")) return;
  DeviceRefresh dialog(this);
  prompter().exec(dialog);
}
