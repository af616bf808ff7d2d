/*
 * Drives the whole application through its own widgets against a simulated scanner, for scan
 * tests. The constructor points HOME at a private folder. open() must run first: it loads the
 * device profile, sets the application up as main does, shows the window with a scripted prompter
 * and waits for the scanner, the 3D view and both previews. Each step after that queues its dialog
 * answers before clicking its button. click() marks where the recorded processor messages begin,
 * so waitForMessage() only sees messages from that click on. The destructor closes the window,
 * lets go of the views and restores HOME and the overrides.
 */
#include "app/mainwindow/tests/scan/UiScan.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/core/UserHome.h"
#include "app/headless/HeadlessScan.h"
#include "app/mainwindow/MainWindow.h"
#include "app/startup/StartUp.h"
#include "app/widgets/CameraView.h"
#include "device/util/KrUtil.h"
#include "platform/resources/ResourcesFolder.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/Profile.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "ui_TavViewUIClass.h"

#ifndef ORVANE_RESOURCES_DIR
// With no resources folder given by the build, an empty Options.resources stays empty.
#define ORVANE_RESOURCES_DIR ""
#endif

namespace uiscan {

namespace {

// Only stores the reason when the caller asked for one; the caller still returns false on its own.
void fail(QString* why, const QString& text) {
  if (why) *why = text;
}

// Clicks the dialog's radio or push button of that name; false when it is missing or disabled.
bool clickIn(QDialog& dialog, const char* name) {
  auto* button = dialog.findChild<QAbstractButton*>(name);
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

}  // namespace

// The old HOME is saved before it is replaced, so the destructor can restore it. Audio goes to
// GStreamer's fakesink, which discards it while keeping real-time pacing.
UiScan::UiScan(Options options) : options_(std::move(options)), oldHome_(qgetenv("HOME")) {
  qputenv("HOME", home_.path().toUtf8());
  qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink sync=true");
  if (options_.resources.isEmpty()) options_.resources = QStringLiteral(ORVANE_RESOURCES_DIR);
  // The profile default is derived from the resources folder as settled on the line above.
  if (options_.profile.isEmpty()) options_.profile = options_.resources + "/tzsim/object-scan.json";
}

// The order matters: the exit question is answered Yes and the window closed, then the views are
// released before the window is freed. Events are pumped so pictures still queued find no view,
// and only then are the singleton's bindings and the overrides cleared.
UiScan::~UiScan() {
  if (window_ && window_->isVisible()) {
    prompter_.answerQuestion(QMessageBox::Yes);
    window_->close();
  }
  StartUp::releaseViews();
  window_.reset();
  pumpUntil([] { return false; }, 200);  // pictures still queued find no view
  Singleton::single.bindView(nullptr, nullptr, nullptr);
  tzsim::Controller::SetAllowedLocalRoot("");
  Platform::SetResourcesFolderOverride("");
  qputenv("HOME", oldHome_);
}

TavView& UiScan::view() { return *window_->scanView(); }

KrModel* UiScan::model() const { return Singleton::single.processor.model(); }

int UiScan::processorStatus() const { return Singleton::single.processor.status(); }

// Returns at once when the condition already holds. The final done() decides the result, so a
// condition met right at the time limit still counts. With an always-false condition this is a
// plain wait of that many milliseconds.
bool UiScan::pumpUntil(const std::function<bool()>& done, int milliseconds) {
  if (done()) return true;
  // A real event loop, waiting for events as the application's does, with the condition
  // checked every 10 ms.
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  check.start(10);
  loop.exec();
  return done();
}

// Fails when the profile does not load or lists no device. The first device listed is the scanner
// that every later status query names.
bool UiScan::open(QString* why) {
  tzsim::Configuration config;
  std::string error;
  if (!tzsim::LoadConfiguration(options_.profile.toStdString(), config, error) ||
      config.devices.empty()) {
    fail(why, options_.profile + ": " + QString::fromStdString(error));
    return false;
  }
  scanner_ = config.devices.front().name;
  // A profile whose path is paced by "taken" frames advances only as the scan engine reports
  // frames taken.
  const bool pacedByTakenFrames = config.devices.front().path.pace == "taken";
  tzsim::Controller::Configure(config);
  // Local files the simulator may reach are limited to the private HOME.
  tzsim::Controller::SetAllowedLocalRoot(home_.path().toStdString());
  // The engine's parameter files lie in the bundle's data, wherever this executable is.
  Platform::SetResourcesFolderOverride(options_.resources.toStdString() + "/");

  // The application's set-up, as main does it: the bundle's settings copied into HOME.
  Singleton& single = Singleton::single;
  UserHome::adoptForProcess();
  KrUtil::getConfigFileForMac(QDir::homePath(),
                              QFileInfo(options_.resources + "/../bin").absoluteFilePath());
  single.initConfigAndLog();
  single.initDevice();
  // A scanner that moves on as the scan takes frames learns of each from the engine.
  if (pacedByTakenFrames) single.processor.setEngineFactory(TakenFramePacedEngineFactory(scanner_));

  MainWindow::Seams seams;
  seams.prompter = &prompter_;
  seams.sleep = [](std::chrono::milliseconds) {};  // no algorithm firmware is written here
  window_ = std::make_unique<MainWindow>(nullptr, std::move(seams));
  window_->scanView()->setPrompter(&prompter_);
  // A direct connection records each nonzero code as soon as it is emitted; waitForMessage() scans
  // these codes.
  QObject::connect(window_->scanView(), &TavView::updatemessage, window_.get(),
                   [this](int code) {
                     if (code != 0) messages_.push_back(code);
                   },
                   Qt::DirectConnection);
  window_->showMaximized();

  // The discovery starts half a second after the window, finds the scanner and starts it.
  if (!pumpUntil([&] { return single.hasConnectedDevice(); }, 60000)) {
    fail(why, "no scanner started");
    return false;
  }
  // The waits run in order: a connected scanner, then the processor in preview, then a picture in
  // both previews.
  if (!pumpUntil([&] { return processorStatus() == KrProcessor::kPreview; }, 60000)) {
    fail(why, "the 3D view did not become ready");
    return false;
  }
  if (!pumpUntil([&] {
        return single.colorView && !single.colorView->currentImage().isNull() && single.depthView &&
               !single.depthView->currentImage().isNull();
      }, 30000)) {
    fail(why, "no colour and depth previews");
    return false;
  }
  return true;
}

bool UiScan::click(QPushButton* button, const char* name, QString* why) {
  if (!button->isEnabled()) {
    fail(why, QString("%1 is disabled").arg(name));
    return false;
  }
  // Marks the first message that belongs to this click.
  messagesSeen_ = messages_.size();
  button->click();
  return true;
}

// The answer has to be queued before New is clicked, because the dialog appears during the click.
// An empty answer string means every option and Confirm were found enabled and clicked.
bool UiScan::newProject(const QString& name, QString* why) {
  // Shared with the answer, which outlives this call when the dialog never comes.
  auto answer = std::make_shared<QString>();
  prompter_.answerDialog([answer, name](QDialog& dialog) {
    if (auto* edit = dialog.findChild<QLineEdit*>("edit_name")) edit->setText(name);
    for (const char* option : {"radio_texture_texture", "radioBtnHighAccuracy", "radio_model_feature"})
      if (!clickIn(dialog, option)) *answer += QString(" %1 not offered").arg(option);
    if (!clickIn(dialog, "btn_confirm")) *answer += " no Confirm";
  });
  if (!click(view().form()->btnNew, "New", why)) return false;
  if (!answer->isEmpty()) {
    fail(why, "new-project dialog:" + *answer);
    return false;
  }
  if (!pumpUntil([&] { return model() != nullptr && view().viewState() == TavView::kReady; }, 30000)) {
    fail(why, "no project after New");
    return false;
  }
  return true;
}

bool UiScan::start(QString* why) {
  // The countdown field is set to 0 before Start is clicked.
  view().form()->lineEdit_countdown->setText("0");
  if (!click(view().form()->btnStart, "Start", why)) return false;
  tzsim::DeviceStatus status;
  // Frames are counted from the path position at Start, or from 0 if the status cannot be read.
  // For example, position 120 at Start and 420 now gives 300 scanned frames.
  framesAtStart_ = tzsim::Controller::Status(scanner_, status) ? status.pathPosition : 0;
  if (!pumpUntil([&] { return view().viewState() == TavView::kScanning; }, 10000)) {
    fail(why, "the view is not scanning after Start");
    return false;
  }
  return true;
}

long long UiScan::scannedFrames() const {
  tzsim::DeviceStatus status;
  if (!tzsim::Controller::Status(scanner_, status)) return 0;
  return status.pathPosition - framesAtStart_;
}

bool UiScan::waitForFrames(long long frames, int seconds) {
  return pumpUntil([&] { return scannedFrames() >= frames; }, seconds * 1000);
}

// The steps short-circuit, so the first failing step leaves its own reason in why.
bool UiScan::scanAndFuse(const QString& name, long long frames, QString* why) {
  if (!open(why) || !newProject(name, why) || !start(why)) return false;
  if (!waitForFrames(frames, 600)) {
    if (why) *why = QString("only %1 frames scanned").arg(scannedFrames());
    return false;
  }
  if (!stopAndComplete(why) || !waitForMessage(uiscan::kFusingCompleted, 600, why)) return false;
  // The view takes commands again once the fusion's last progress report came.
  if (!pumpUntil([&] { return !view().isBusy(); }, 60000)) {
    if (why) *why = "the view stayed busy after the fusion";
    return false;
  }
  return true;
}

bool UiScan::stopAndComplete(QString* why) {
  // The "completeScan" answer is queued before Stop. The view must already be idle when the click
  // returns.
  prompter_.answerDialogByClicking("completeScan");
  if (!click(view().form()->btnStop, "Stop", why)) return false;
  if (view().viewState() != TavView::kIdle) {
    fail(why, "the scan was not completed");
    return false;
  }
  return true;
}

bool UiScan::mesh(bool fillHoles, QString* why) {
  // Shared with the answer, which outlives this call when the question never comes.
  auto asked = std::make_shared<QString>();
  // Records the question's text and answers Yes to fill holes or No to skip. A dialog that is not
  // a message box is left alone.
  prompter_.answerDialog([asked, fillHoles](QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (!box) return;
    *asked = box->text();
    if (QAbstractButton* button = box->button(fillHoles ? QMessageBox::Yes : QMessageBox::No))
      button->click();
  });
  if (!click(view().form()->btnMesh, "Mesh", why)) return false;
  if (*asked != "Are you sure to fill hole?") {
    fail(why, "no fill-holes question");
    return false;
  }
  return true;
}

bool UiScan::texture(QString* why) { return click(view().form()->btnTexture, "Texture", why); }

bool UiScan::exportModel(const QString& folder, const QString& name, const QString& type,
                         QString* why) {
  prompter_.answerPath(folder);
  // Shared with the answers, which outlive this call when their dialog never comes.
  auto typed = std::make_shared<bool>(false);
  prompter_.answerDialog([typed, name, type](QDialog& dialog) {
    if (auto* edit = dialog.findChild<QLineEdit*>("lineEdit")) edit->setText(name);
    if (auto* types = dialog.findChild<QComboBox*>("comboBox")) {
      // Matches the start of the type's text. With no match the index is -1, the selection is
      // cleared and typed stays false.
      const int index = types->findText(type, Qt::MatchStartsWith);
      types->setCurrentIndex(index);
      *typed = index >= 0;
    }
    clickIn(dialog, "btnOk");
  });
  auto result = std::make_shared<QString>();
  prompter_.answerDialog([result](QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) *result = box->text();
    // Any second dialog is closed with Ok after its text has been recorded.
    dialog.done(QMessageBox::Ok);
  });
  if (!click(view().form()->btnOptimize, "Export", why)) return false;
  // The export runs off the interface thread: its result box comes when it ends.
  if (*typed) pumpUntil([&] { return !result->isEmpty(); }, 600000);
  if (!*typed) {
    fail(why, "the export dialog offers no type " + type);
    return false;
  }
  if (*result != "Model have saved") {
    fail(why, result->isEmpty() ? QString("no result box") : *result);
    return false;
  }
  return true;
}

// Looks only at messages since the last click and accepts the code or code + 1. Code + 1 counts as
// a failure reported by its own text: waiting for kFusingCompleted and seeing kFusingCompleted + 1
// returns false with that message. When neither code arrives in time, why names the awaited
// message and the seconds waited.
bool UiScan::waitForMessage(int code, int seconds, QString* why) {
  const size_t from = messagesSeen_;
  int seen = 0;
  const bool ended = pumpUntil(
      [&] {
        for (size_t i = from; i < messages_.size(); ++i)
          if (messages_[i] == code || messages_[i] == code + 1) {
            seen = messages_[i];
            return true;
          }
        return false;
      },
      seconds * 1000);
  if (!ended) {
    fail(why, QString("no \"%1\" within %2 s").arg(KrProcessor::getMessage(code)).arg(seconds));
    return false;
  }
  if (seen != code) {
    fail(why, KrProcessor::getMessage(seen));
    return false;
  }
  return true;
}

}  // namespace uiscan
