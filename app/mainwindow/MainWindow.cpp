/*
 * Builds and drives the application's main window. The constructor creates the form and the About
 * dialog, lays out the status bar and step indicator, wires every `updateui` sender to
 * `on_update_ui`, and arms a 500 ms single-shot timer for `onInitUi`. `on_update_ui` turns each
 * sender's integer code into a change of the progress bar, message, page, step styles or an update
 * question. The injected prompter and sleep stand in for every blocking question and for the
 * firmware wait. `closeEvent` ends the run: it asks first, then stops the scan view, the update
 * transfers and the device side, in that order.
 */
#include "app/mainwindow/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <thread>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/widgets/Prompter.h"
#include "device/Discovery.h"
#include "device/util/KrUtil.h"
#include "support/dialogs/CameraSettings.h"

namespace {

const char kStepActive[] =
    "border-image: url(:/pelo/Resources/rectangle_enable.png);font-size:19pt; color: rgb(0, 0, "
    "0);font: 30px \"黑体\";";
const char kStepInactive[] =
    "border-image: url(:/pelo/Resources/rectangle_disable.png);font-size:19pt; color: rgb(0, 0, "
    "0);font: 30px \"黑体\";";
const char kArrowEnable[] = "border-image: url(:/pelo/Resources/Arrow_enable.png);";
const char kArrowDisable[] = "border-image: url(:/pelo/Resources/Arrow_disable.png);";
const char kArrowEnd[] = "border-image: url(:/pelo/Resources/Arrow_enable_end.png);";

const char kProgressStyle[] =
    "QProgressBar{border:2px solid grey;border-radius:4px;text-align:right;color: "
    "blue;}QProgressBar::chunk{border-radius:5px;border:0px solid "
    "black;background-image:url(:/pelo/Resources/progress_bar.png);}";

// The logo image for the first character of "appType"; empty: no logo.
QString LogoImage(const QString& appType) {
  if (appType.isEmpty()) return {};
  // Only the first character counts and the match is case-sensitive: "Rxyz" gets the same logo as
  // "R", while "r" gets none.
  switch (appType.at(0).unicode()) {
    case 'R': return "Brennic_logo.png";
    case 'C': return "Halvard_logo.png";
    case 'N': return "Virodi_logo.png";
    case 'A': return "Morrow_logo.png";
    default: return {};
  }
}

void DefaultSleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

}  // namespace

MainWindow::MainWindow(QWidget* parent, Seams seams)
    : QMainWindow(parent),
      prompter_(seams.prompter ? *seams.prompter : Prompter::real()),
      sleep_(seams.sleep ? std::move(seams.sleep) : SleepFunction(DefaultSleep)) {
  ui.setupUi(this);
  // The About dialog falls back to the window's prompter, so a test that scripts the window also
  // scripts the dialog.
  if (!seams.about.prompter) seams.about.prompter = &prompter_;
  aboutDialog = new AboutDialog(this, std::move(seams.about));
  // Must come before `connectNotifications`, which connects `cancelButton` and needs it to exist;
  // `aboutDialog` likewise has to be made on the line above.
  buildView();
  connectNotifications();

  // "PELO" stays the title unless the "title" setting is non-empty; an empty settings file gives
  // "PELO".
  title = tr("PELO");
  const QString custom = setting("title");
  if (!custom.isEmpty()) title = custom;
  setWindowTitle(title);

  initTimer.setSingleShot(true);
  // The timeout only fires once an event loop runs. Until then the timer stays active, and
  // `onInitUi` has not run.
  initTimer.start(500);
  if (ui.stackedWidget->currentIndex() != 0) ui.stackedWidget->setCurrentIndex(0);
}

MainWindow::~MainWindow() {
  // The callback stored in the Singleton captures `this`. It is cleared so that a later update
  // status cannot reach a destroyed window.
  Singleton::single.showOtaStatus = nullptr;
  delete aboutDialog;
}

QString MainWindow::setting(const char* name) const {
  // Read again on every call, so a changed configuration takes effect at the next use.
  return Singleton::single.configure.getValue(name, "");
}

void MainWindow::buildView() {
  progressBar = new QProgressBar(this);
  progressBar->setStyleSheet(kProgressStyle);
  progressBar->setTextVisible(false);
  progressBar->setRange(0, 100);
  // A stretch of 1 lets the bar take the status bar's spare width. It stays hidden until code 0
  // arrives.
  ui.statusBar->addWidget(progressBar, 1);
  progressBar->hide();
  cancelButton = new QPushButton(this);
  cancelButton->setObjectName("btnCancelStep");
  cancelButton->setText(tr("Cancel"));
  ui.statusBar->addWidget(cancelButton);
  cancelButton->hide();

  ui.helpAction->setVisible(true);
  // The scan view lives on this thread, so the default connection calls the slot directly.
  connect(ui.page_1, &TavView::updateui, this, &MainWindow::on_update_ui);
  setStepTexts();

  const QString logo = LogoImage(setting("appType"));
  if (!logo.isEmpty())
    ui.logoLabel->setStyleSheet("\n#logoLabel {\n\tborder-image: url(:/pelo/Resources/" + logo + ");\n}");

  ui.mainToolBar->setFixedHeight(75);
  // Initial styles: Preview active with its arrow enabled, Scan and Finish inactive with disabled
  // arrows.
  setStep(0);
  ui.page_1->startKRProcessor();
}

void MainWindow::connectNotifications() {
  Singleton& single = Singleton::single;
  connect(&initTimer, &QTimer::timeout, this, &MainWindow::onInitUi);
  connect(ui.helpAction, &QPushButton::clicked, this, &MainWindow::onHelp);
  connect(aboutDialog, &AboutDialog::emitChangeLanguage, this, &MainWindow::translateUi);
  connect(this, &MainWindow::signalStatusBar, this, &MainWindow::statusUpdate);
  // The client emits from its worker threads: Qt delivers these queued.
  connect(&single.otaClient, &OtaClient::updateui, this, &MainWindow::on_update_ui);
  // Without a discovery object this connection, and the one at 276, is skipped, and nothing
  // reaches the window from it.
  if (Discovery* discovery = single.discovery)
    connect(discovery, &Discovery::updateui, this, &MainWindow::on_update_ui, Qt::QueuedConnection);
  // Only the device that exists when the window is built gets connected here.
  if (KrDevice* device = single.device.load()) {
    connect(device, &KrDevice::updateui, this, &MainWindow::on_update_ui, Qt::QueuedConnection);
    connect(device, &KrDevice::updateAlgorithmui, this, &MainWindow::on_update_Algorithmui,
            Qt::QueuedConnection);
  }
  if (Discovery* discovery = single.discovery)
    connect(discovery, &Discovery::connectDevice, ui.page_1, &TavView::onConnectDevice,
            Qt::QueuedConnection);
  connect(ui.page_1, &TavView::updataratio, this, &MainWindow::onUpdataRatio);
  // The scan view's flag drives the button's visibility directly: true shows it, false hides it.
  connect(ui.page_1, &TavView::cancellableStepChanged, cancelButton, &QWidget::setVisible);
  connect(cancelButton, &QPushButton::clicked, ui.page_1, &TavView::cancelStep);
  connect(ui.page_1, &TavView::exportingChanged, this, &MainWindow::onExporting);
  // A failed update install is shown in the status bar.
  single.showOtaStatus = [this](const QString& text) { ui.statusBar->showMessage(text); };
}

void MainWindow::setStepTexts() {
  ui.label_preview->setText(tr("Preview"));
  ui.label_scan->setText(tr("Scan"));
  ui.label_finish->setText(tr("Finish"));
}

void MainWindow::setStep(int step) {
  // Values outside 0..2 return before `arrows` is indexed; for example code 5 with 3 leaves step
  // 2's styles in place.
  if (step < 0 || step > 2) return;
  ui.label_preview->setStyleSheet(step == 0 ? kStepActive : kStepInactive);
  ui.label_scan->setStyleSheet(step == 1 ? kStepActive : kStepInactive);
  ui.label_finish->setStyleSheet(step == 2 ? kStepActive : kStepInactive);
  // Row is the step and the columns are the preview, scan and finish arrows. The active step's
  // arrow is enabled, the one before it gets the end image, and any other is disabled. Step 1 thus
  // gives end, enabled, disabled.
  const char* arrows[3][3] = {{kArrowEnable, kArrowDisable, kArrowDisable},
                              {kArrowEnd, kArrowEnable, kArrowDisable},
                              {kArrowDisable, kArrowEnd, kArrowEnable}};
  ui.label_preview_Arrow->setStyleSheet(arrows[step][0]);
  ui.label_scan_Arrow->setStyleSheet(arrows[step][1]);
  ui.label_finish_Arrow->setStyleSheet(arrows[step][2]);
}

void MainWindow::switchView(int index) {
  if (ui.stackedWidget->currentIndex() != index) ui.stackedWidget->setCurrentIndex(index);
}

void MainWindow::onInitUi() {
  Singleton& single = Singleton::single;
  if (Discovery* discovery = single.discovery) {
    // `join` blocks until `init` returns, so the update client below starts only after the
    // discovery's start-up.
    std::thread start([discovery] { discovery->init(); });
    start.join();
  }
  // Runs before the package check, on each call, so the client is set up whether or not a package
  // is found.
  single.otaClient.init();
  if (single.otaClient.existUpgradePackage()) {
    // No: no check in this run either.
    if (KrUtil::showInformation(setting("title"), tr("Find ota package, upgrade now?"), prompter_) ==
        QMessageBox::Yes)
      single.otaClient.doUpgrade();
  } else {
    single.otaClient.doCheckVersion();
  }
}

void MainWindow::onHelp() {
  aboutDialog->init();
  // Any result other than 0 leaves the scan view's sound setting unchanged.
  if (prompter_.exec(*aboutDialog) == 0) ui.page_1->setScanSound(aboutDialog->getSoundsStatus());
}

void MainWindow::translateUi() {
  // This resets the window title to the form's own translated title, replacing the one taken from
  // the "title" setting.
  ui.retranslateUi(this);
  ui.page_1->retranslateUi();
  cancelButton->setText(tr("Cancel"));
  aboutDialog->retranslateUi();
  // Connected directly to `statusUpdate`, so the message is cleared before this returns.
  emit signalStatusBar();
}

void MainWindow::statusUpdate() { ui.statusBar->clearMessage(); }

void MainWindow::on_update_ui(int type, int iValue, QString sValue) {
  const QString caption = setting("title");
  Singleton& single = Singleton::single;
  switch (type) {
    case 0:
      progressBar->show();
      // The range is 0..100 outside an export, so `iValue` is a percentage.
      progressBar->setValue(iValue);
      progressBar->setTextVisible(true);
      break;
    case 1:
      progressBar->hide();
      // `iValue` plays no part here; any value hides the bar.
      ui.statusBar->showMessage(sValue);
      break;
    case 2:
      ui.stackedWidget->setCurrentIndex(0);
      break;
    case 3:
      if (KrUtil::showInformation(caption, tr("Find new package, download now?"), prompter_) == QMessageBox::Yes)
        single.otaClient.doDownload(sValue);
      break;
    case 4:
      if (KrUtil::showInformation(caption, tr("Ota package download completed, upgrade now?"), prompter_) ==
          QMessageBox::Yes)
        single.otaClient.doUpgrade();
      break;
    case 5:
      setStepTexts();
      // The texts are set again first, so labels changed elsewhere read Preview, Scan and Finish
      // once more.
      setStep(iValue);
      break;
    case 9:
      ui.statusBar->showMessage(sValue);
      // Without a device only the message appears.
      if (KrDevice* device = single.device.load())
        device->writeSysFirmware(DeviceCodes::modelCode(device->getDeviceInfo("equip_id")), "kr_update",
                                 "Firmware.img");
      break;
    default:
      // Codes 6, 7, 8 and any other unlisted value change nothing and ask nothing.
      break;
  }
}

void MainWindow::on_update_Algorithmui(int, int, QString sValue) {
  QMessageBox box;
  box.setWindowFlags(Qt::WindowStaysOnTopHint);
  box.setWindowTitle(setting("title"));
  box.setText(sValue);
  box.setIcon(QMessageBox::Information);
  box.setStandardButtons(QMessageBox::Ok);
  // With its only button hidden, the user cannot dismiss the box during the wait.
  box.button(QMessageBox::Ok)->hide();
  box.show();
  // The box is shown without blocking and painted by this short pump, before `sleep_` stops the
  // thread.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QString file = setting("algoFwFileName");
  sleep_(std::chrono::seconds(10));
  // Without a device nothing is written. The local box closes when the slot returns.
  if (KrDevice* device = Singleton::single.device.load()) device->writeAlgoFirmware(file);
}

void MainWindow::onUpdataRatio(float value) { ratio = value; }

void MainWindow::onExporting(bool running) {
  if (running) {
    // The bar's visibility and value are saved so the end of the export can put them back.
    barShownBeforeExport = progressBar->isVisible();
    barValueBeforeExport = progressBar->value();
    // A range of 0..0 makes the bar a busy indicator.
    progressBar->setRange(0, 0);  // busy: the export reports no percentage
    progressBar->show();
    return;
  }
  // The range is restored before the value, because a value outside a 0..0 range would not hold.
  progressBar->setRange(0, 100);
  progressBar->setValue(barValueBeforeExport);
  progressBar->setVisible(barShownBeforeExport);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // No is the default, so Escape or any answer other than Yes keeps the window.
  const QMessageBox::StandardButton answer =
      prompter_.question(this, tr("Tips"), tr("Make sure to exit?\n"), QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No);
  if (answer != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  event->accept();
  ui.statusBar->showMessage(tr("Exiting, please wait for a minute..."));
  // The shutdown below blocks this thread: paint the message now, or it would never show.
  ui.statusBar->repaint();
  ui.page_1->onclose();
  // An update transfer would otherwise hold the exit until its time limits run out.
  Singleton::single.otaClient.abortTransfers();
  // Runs last. Afterwards the device and discovery are gone and the processor no longer runs.
  Singleton::single.uninit();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() != QEvent::WindowStateChange) return;
  if (windowState() == Qt::WindowMinimized)
    showMinimized();
  else if (windowState() == Qt::WindowMaximized)
    showMaximized();
}

void MainWindow::onPreview() {
  // Already on the first page: the snapshot folder is kept as well.
  if (ui.stackedWidget->currentIndex() == 0) return;
  if (!snapshotPath.isEmpty()) {
    KrUtil::deleteDirectory(snapshotPath);
    snapshotPath.clear();
  }
  ui.statusBar->clearMessage();
  ui.stackedWidget->setCurrentIndex(0);
}

void MainWindow::onImport() {
  QString file;
  if (!snapshotPath.isEmpty()) {
    // With a snapshot, the model inside it is used and no dialog appears.
    file = snapshotPath + "/" + setting("modelPath");
  } else {
    file = prompter_.openFileName(this, "Open Model", QCoreApplication::applicationDirPath() + "/data",
                                  "Document files (*.ply *.obj);;All files(*.*)");
    // A cancelled dialog returns an empty name and leaves the page unchanged.
    if (file.isEmpty()) return;
  }
  ui.stackedWidget->setCurrentIndex(1);
  progressBar->hide();
  ui.statusBar->showMessage(file);
}

void MainWindow::onSettings() {
  CameraSettings dialog(this);
  prompter_.exec(dialog);
  // Runs whatever the dialog's result was.
  ui.page_1->initBrightness();
}

void MainWindow::onCalculate() {
  ui.statusBar->clearMessage();
  if (snapshotPath.isEmpty()) {
    // The message disappears after 10 s.
    ui.statusBar->showMessage(tr("No new snapshot!"), 10000);
    return;
  }
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start("cmd", {"line"}, QIODevice::ReadWrite);
  // Waits up to 30 s on this thread. Only a started process gets its input closed and the bar
  // shown at 1.
  if (process.waitForStarted(30000)) {
    process.closeWriteChannel();
    progressBar->show();
    progressBar->setValue(1);
    progressBar->setTextVisible(true);
  } else {
    qDebug() << "Fail to start command.";
  }
}

void MainWindow::onStopCalculate() { process.kill(); }

void MainWindow::showFinished(int exitCode, QProcess::ExitStatus exitStatus) {
  qDebug() << "showFinished:" << exitCode << exitStatus;
  // The bar reaches 100 whatever the outcome. Only a clean exit with code 0 changes the page and
  // the message.
  progressBar->setValue(100);
  if (exitCode == 0 && exitStatus == QProcess::NormalExit) {
    ui.stackedWidget->setCurrentIndex(0);
    progressBar->hide();
    ui.statusBar->showMessage(snapshotPath + "/" + setting("modelPath"));
  }
  // Cleared on failure too, so the next calculation needs a new snapshot.
  snapshotPath.clear();
}
