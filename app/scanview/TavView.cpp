/*
 * The scan page's widget, and the path from the processor's notifications to the widgets. The
 * constructor sets up the form, the icons, the timers, and a non-blocking pipe watched by a
 * QSocketNotifier. Notifications pass through the shared NotifyGate into onNotification and
 * onNotifyObject. Distance zones are computed on the sending thread; all other work is queued in
 * uiQueue_, and a byte in the pipe wakes onWake, which runs the queue in order through
 * runUiActions and dispatchOnUi. The destructor closes the gate first, so that later notifications
 * find no view.
 */
#include "app/scanview/TavView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHelpEvent>
#include <QIntValidator>
#include <QKeySequence>
#include <QToolTip>
#include <QSocketNotifier>
#include <QUrl>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "app/AppResources.h"
#include "app/scanview/detail/ProcessorSeam.h"
#include "app/scanview/detail/ScanViewServices.h"
#include "app/widgets/DragProxy.h"
#include "geometry/foundation/LogSystem.h"
#include "scan/slam/SLAMProjFile.h"
#include "ui_TavViewUIClass.h"

namespace app_detail {
// Lets a notification reach the view only while it exists: the processor keeps its callback
// after the view is gone. Held for the short synchronous part of a notification.
struct NotifyGate {
  // Guards `view` and keeps the destructor from clearing it while a notification is using the
  // view.
  std::mutex mutex;
  // Set by the constructor and cleared by the destructor; the gate outlives the view because the
  // processor's callback shares it.
  TavView* view = nullptr;
};
}  // namespace app_detail

namespace {

// Style sheets for the four distance-zone labels; on_update_distance compares each label's sheet
// with these strings, so a label is restyled only when its sheet differs.
const char kHighlight[] =
    "border-image: url(:/pelo/Resources/rectangle_highlight.png);font-size:19pt; color: rgb(255, "
    "255, 255);font: 25px \"黑体\";";
const char kPlain[] =
    "border-image: url(:/pelo/Resources/nonehighlight.png);font-size:19pt; color: rgb(255, 255, "
    "255);font: 25px \"黑体\";";

using app_detail::setting;

// An icon family: one image per mode, the same for both states.
void addModes(QIcon& icon, const QString& base, bool disabledImage) {
  // For base "Start" this adds Start.png, Start_Press.png and Start_Hover.png, plus
  // Start_Disable.png when a disabled image is requested.
  const QString root = QStringLiteral(":/pelo/Resources/") + base;
  for (QIcon::State state : {QIcon::Off, QIcon::On}) {
    icon.addFile(root + ".png", QSize(), QIcon::Normal, state);
    icon.addFile(root + "_Press.png", QSize(), QIcon::Active, state);
    icon.addFile(root + "_Hover.png", QSize(), QIcon::Selected, state);
    if (disabledImage) icon.addFile(root + "_Disable.png", QSize(), QIcon::Disabled, state);
  }
}

}  // namespace

TavView::TavView(QWidget* parent, KrProcessor* processor)
    : QWidget(parent),
      projFile_(new QN::SLAMProjFile),
      ui(new Ui_TavViewUIClass),
      processor_(processor),
      gate_(std::make_shared<app_detail::NotifyGate>()) {
  initAppResources();
  // Set before startKRProcessor can install the callback that reads it.
  gate_->view = this;
  // If pipe creation fails, both ends stay -1 and postToUi falls back to a queued call of onWake.
  if (::pipe(wakePipe_) == 0) {
    // Non-blocking ends keep onWake's drain loop from stalling once the pipe is empty, and keep a
    // sender from blocking on write.
    for (int fd : wakePipe_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    wakeNotifier_ = new QSocketNotifier(wakePipe_[0], QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, &TavView::onWake);
  }
  gainMax_ = setting("gainMax").toInt();
  // The style sheet's background of a plain QWidget subclass shows only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  ui->setupUi(this);
  ui->labelMessage->hide();
  app_detail::bindViews(ui->colorCameraView, ui->depthCameraView, ui->modelView);
  initScanAlarmSound();
  notifyFunction_ = [this](notify_object& n) { onNotifyObject(n); };
  viewState_ = kIdle;

  for (QWidget* w : {static_cast<QWidget*>(ui->label_7), static_cast<QWidget*>(ui->spinBox_rgb),
                     static_cast<QWidget*>(ui->label_2), static_cast<QWidget*>(ui->spinBox)})
    w->hide();
  ui->btnStart->setEnabled(false);
  ui->btnStop->setEnabled(false);
  ui->btnOpen->setEnabled(true);
  for (QWidget* w : {static_cast<QWidget*>(ui->btnRollback), static_cast<QWidget*>(ui->btnDelete),
                     static_cast<QWidget*>(ui->btnOptimize), static_cast<QWidget*>(ui->btnMesh),
                     static_cast<QWidget*>(ui->btnTexture),
                     static_cast<QWidget*>(ui->sliderBrightness),
                     static_cast<QWidget*>(ui->sliderRgb), static_cast<QWidget*>(ui->btnRgb)})
    w->setEnabled(false);

  ui->lineEdit_countdown->setText(QString::number(setting("countdown").toInt()));
  // The countdown field accepts only a whole number from 0 to 9.
  countdownValidator_ = new QIntValidator(0, 9, this);
  ui->lineEdit_countdown->setValidator(countdownValidator_);

  // Queued connections, so these signals run their slots on the interface thread no matter which
  // thread emits them.
  connect(this, &TavView::updatezmax, this, &TavView::on_update_distance, Qt::QueuedConnection);
  connect(this, &TavView::updatemessage, this, &TavView::on_update_message,
          Qt::QueuedConnection);
  app_detail::connectKeyInfo(this, [this] { on_key_info(); });
  connect(ui->ClippingcheckBox, &QCheckBox::stateChanged, this, &TavView::on_Clipping_checked);
  connect(ui->checkBoxRgbCaliLine, &QCheckBox::stateChanged, this,
          &TavView::on_checkBoxRgbCaliLinee_checked);
  connect(ui->lineEdit_countdown, &QLineEdit::editingFinished, this,
          &TavView::slot_lineEditCountdown_editingFinished);
  connect(&depthParamTimer_, &QTimer::timeout, this, &TavView::updateDepthParam);
  connect(&colorParamTimer_, &QTimer::timeout, this, &TavView::updateColorParam);
  // The timers are only configured here; their slots run every 1.5 s once something starts them.
  depthParamTimer_.setInterval(1500);
  colorParamTimer_.setInterval(1500);

  addModes(startIcon_, QStringLiteral("Start"), true);
  addModes(pauseIcon_, QStringLiteral("Pause"), false);
  ui->btnStart->setIcon(startIcon_);
  // "Pause", not "Start": the button is disabled until a project is ready.
  ui->btnStart->setToolTip(richToolTip(tr("Pause")));

  QWidget* framed[3] = {ui->frame, ui->frame2, ui->frame_2};
  for (int i = 0; i < 3; ++i) {
    // Each of the three frames gets an 8-pixel drag border on every side.
    proxies_[i] = new DragProxy(framed[i]);
    proxies_[i]->SetBorderWidth(8, 8, 8, 8);
  }

  ui->modelView->setFocus();
  emit updateui(5, 0, QString());

  // Tool tips of these buttons are then shown by eventFilter.
  for (QWidget* w : {static_cast<QWidget*>(ui->btnNew), static_cast<QWidget*>(ui->btnOpen),
                     static_cast<QWidget*>(ui->btnStart), static_cast<QWidget*>(ui->btnStop),
                     static_cast<QWidget*>(ui->btnRollback), static_cast<QWidget*>(ui->btnDelete)})
    w->installEventFilter(this);
  ui->btnStart->setShortcut(QKeySequence(Qt::Key_Space));
  ui->btnHome->setShortcut(QKeySequence(Qt::Key_H));

  // The connection above is already made: checking switches the scanner's lines on and
  // writes the setting back as "1".
  ui->checkBoxRgbCaliLine->setChecked(setting("calibrationLines").toInt() != 0);
  // Sends the clipping box's initial state to the processor, because the stateChanged connection
  // only reacts to later changes.
  app_detail::setClipPlane(this->processor(), ui->ClippingcheckBox->isChecked());
  // The device-refresh button shows only when the "appType" setting starts with 'A'.
  ui->btnDeviceRefresh->setVisible(setting("appType").startsWith(QLatin1Char('A')));
  ui->ClippingcheckBox->setText(tr("ClippingPlanes"));
  showDepthExposure(1);
  showRgbExposure(0);
}

TavView::~TavView() {
  {
    // Taking the lock waits for any notification currently inside the gate to finish with the
    // view.
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->view = nullptr;
  }
  // Its last act posts to this view's queue, which goes with the view.
  joinExportWorker();
  // The samplers and the processor must not draw into the views that die with this one.
  if (app_detail::viewsBound(ui->colorCameraView, ui->depthCameraView, ui->modelView))
    app_detail::bindViews(nullptr, nullptr, nullptr);
  // The notifier is deleted before its descriptor is closed.
  delete wakeNotifier_;
  for (int fd : wakePipe_)
    if (fd >= 0) ::close(fd);
  delete ui;
  delete projFile_;
}

KrProcessor& TavView::processor() const {
  // Uses the processor passed to the constructor, or the Singleton's when none was given.
  return processor_ ? *processor_ : app_detail::singletonProcessor();
}

QString TavView::richToolTip(const QString& word) {
  return QStringLiteral("<html><head / ><body><p><span style = \" font-size:18pt;\">") + word +
         QStringLiteral("< / span>< / p>< / body>< / html>");
}

QMap<QString, QString> TavView::processorSettings() {
  QMap<QString, QString> map;
  map["zmax"] = setting("zmax");
  map["rgbBackground"] = setting("rgbBackground");
  map["rgbAlign"] = setting("rgbAlign");
  map["storage_path"] = QCoreApplication::applicationDirPath();
  // Processor parameters are read from the user's home folder; storage goes to the executable's
  // folder.
  map["param_path"] = QDir::homePath() + "/tessarydata/data";
  return map;
}

void TavView::startKRProcessor() {
  // The callback captures the shared gate rather than `this`, so it stays valid after the view is
  // destroyed.
  std::shared_ptr<app_detail::NotifyGate> gate = gate_;
  processor().init(processorSettings(), [gate](notify_object n, std::function<void()> release) {
    {
      std::lock_guard<std::mutex> lock(gate->mutex);
      if (gate->view) {
        gate->view->onNotification(n, release);
        return;
      }
    }
    // Without a view the notification is dropped, but its release still runs.
    if (release) release();
  });
  // lastZone_ is still -1 here, so every zone label gets the plain style and the sounds are
  // stopped.
  emit updatezmax(lastZone_.load());
}

void TavView::onNotification(notify_object n, const std::function<void()>& release) {
  // One stop waits at a time: a stream of notifications must not queue one per report.
  if ((!soundsOn_.load() || viewState_.load() != kScanning) && !stopSoundsQueued_.exchange(true))
    postToUi({[this] {
      stopSoundsQueued_ = false;
      stopAllSounds();
    }});
  notifyFunction_(n);
  // The release runs after dispatch; anything posted holds its own copy of the notification.
  if (release) release();
}

void TavView::onNotifyObject(notify_object& n) {
  if (n.code == notify_object::kDistance) {
    on_notify_zmax(n);
    return;
  }
  if (n.code == notify_object::kProgress) {
    postProgress(n);
    return;
  }
  // A copy is taken because the posted action runs after the caller's object may be gone.
  const notify_object copy = n;
  postToUi({[this, copy] { dispatchOnUi(copy); }});
}

void TavView::postProgress(const notify_object& n) {
  {
    std::lock_guard<std::mutex> lock(uiQueueMutex_);
    // Only the newest queued action is checked, so a progress report never jumps ahead of other
    // notifications; for example 10, 20 and 30 arriving while the interface is busy give a single
    // action that shows 30.
    if (!uiQueue_.empty() && uiQueue_.back().progress) {
      *uiQueue_.back().progress = n.value;
      return;
    }
  }
  // The value is shared between the queue entry, which later reports overwrite, and the lambda,
  // which reads it when it runs.
  auto value = std::make_shared<int64_t>(n.value);
  UiAction action;
  action.progress = value;
  action.run = [this, value] {
    notify_object note;
    note.code = notify_object::kProgress;
    note.value = *value;  // final once the action left the queue
    dispatchOnUi(note);
  };
  postToUi(std::move(action));
}

void TavView::postToUi(UiAction action) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(uiQueueMutex_);
    uiQueue_.push_back(std::move(action));
    // Only the first post since the last wake-up writes a byte; later posts join the same wake-up.
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (!wake) return;
  const char byte = 1;
  if (wakePipe_[1] < 0 || ::write(wakePipe_[1], &byte, 1) != 1) {
    // No pipe (or it is full, which a pending wake-up rules out): fall back to Qt's queue.
    QMetaObject::invokeMethod(this, "onWake", Qt::QueuedConnection);
  }
}

void TavView::onWake() {
  char bytes[64];
  // Drains every wake-up byte; reads stop once the non-blocking pipe is empty.
  if (wakePipe_[0] >= 0)
    while (::read(wakePipe_[0], bytes, sizeof bytes) > 0) {
    }
  {
    std::lock_guard<std::mutex> lock(uiQueueMutex_);
    // Cleared before the queue runs, so an action posted during the run writes a new byte and is
    // not missed.
    wakePending_ = false;
  }
  runUiActions();
}

void TavView::runUiActions() {
  for (;;) {
    UiAction action;
    {
      std::lock_guard<std::mutex> lock(uiQueueMutex_);
      if (uiQueue_.empty()) return;
      // One action is taken at a time under the lock and run outside it, so an action may post
      // further actions without deadlock.
      action = std::move(uiQueue_.front());
      uiQueue_.pop_front();
    }
    action.run();
    // The zone signal is queued to this view; the rest of the queue is resumed by a second queued
    // call, which arrives after that signal.
    if (action.queuesSignal) {
      // Posted from this thread behind the signal, so later actions keep their order.
      QMetaObject::invokeMethod(this, "runUiActions", Qt::QueuedConnection);
      return;
    }
  }
}

size_t TavView::pendingUiActions() const {
  std::lock_guard<std::mutex> lock(uiQueueMutex_);
  return uiQueue_.size();
}

void TavView::dispatchOnUi(const notify_object& n) {
  // Code 0 and progress reports show no message; every other code ends by emitting updatemessage
  // with its code.
  bool message = true;
  switch (n.code) {
    case 0:
      emit updatemessage(0);
      sounds_->stop(WarningSounds::kMissTrack);
      message = false;
      break;
    case 0x10003:  // miss track
      // The miss-track sound plays only while sounds are on and a scan is running.
      if (soundsOn_.load() && viewState_.load() == kScanning) {
        sounds_->play(WarningSounds::kMissTrack);
        sounds_->stop(WarningSounds::kNear);
        sounds_->stop(WarningSounds::kFar);
      }
      break;
    case notify_object::kProgress:
      busy_ = true;
      qDebug() << "<>! ---- progress: " << n.value;
      emit updateui(0, static_cast<int>(n.value), QString());
      // A report of exactly 100 ends the busy state and hides the Cancel control.
      if (n.value == 100) {
        busy_ = false;
        setCancellableStep(false);
      }
      emit updateui(5, 2, QString());
      message = false;
      break;
    case 0x10000001:  // fusing completed
      ui->btnStart->setEnabled(true);
      ui->btnOpen->setEnabled(true);
      ui->btnOptimize->setEnabled(true);
      ui->btnNew->setEnabled(true);
      // Mesh is offered only when the current model has no mesh yet.
      if (!app_detail::modelMeshed(currentModel_)) ui->btnMesh->setEnabled(true);
      break;
    case 0x10000002:  // fusing failed
    case 0x10000012:  // meshing failed
      ui->btnNew->setEnabled(true);
      ui->btnOpen->setEnabled(true);
      ui->btnStart->setEnabled(false);
      ui->btnMesh->setEnabled(false);
      ui->btnOptimize->setEnabled(false);
      ui->modelView->setFocus();
      break;
    case 0x10000003:  // fusing, meshing, texturing started
    case 0x10000013:
    case 0x10000023:
      ui->btnStart->setEnabled(false);
      break;
    case 0x10000011:  // meshing completed
      RIR::LogSystem::WriteLine("--TavView::onNotifyObject MeshCompleted in");
      ui->btnNew->setEnabled(true);
      ui->btnOpen->setEnabled(true);
      ui->btnStart->setEnabled(true);
      ui->btnMesh->setEnabled(false);
      ui->btnTexture->setEnabled(app_detail::modelTextured(currentModel_));
      ui->btnOptimize->setEnabled(true);
      ui->modelView->setFocus();
      RIR::LogSystem::WriteLine("--TavView::onNotifyObject MeshCompleted out");
      break;
    case 0x10000021:  // texturing completed
      ui->btnNew->setEnabled(true);
      ui->btnOpen->setEnabled(true);
      ui->btnStart->setEnabled(true);
      ui->btnTexture->setEnabled(false);
      ui->btnOptimize->setEnabled(true);
      ui->modelView->setFocus();
      break;
    case 0x10000022:  // texturing failed
      ui->btnNew->setEnabled(true);
      ui->btnOpen->setEnabled(true);
      ui->btnStart->setEnabled(false);
      ui->btnTexture->setEnabled(false);
      ui->btnOptimize->setEnabled(false);
      ui->modelView->setFocus();
      break;
    default:
      break;
  }
  // The end of a step, also of a cancelled one (the message of the state it went back to).
  switch (n.code) {
    case 0x10000001:
    case 0x10000002:
    case 0x10000011:
    case 0x10000012:
    case 0x10000021:
    case 0x10000022:
      setCancellableStep(false);
      break;
    default:
      break;
  }
  if (message) emit updatemessage(n.code);
}

void TavView::on_notify_zmax(notify_object& n) {
  // The settings store's lock makes these reads safe on the device thread.
  const int dmax = setting("dmax").toInt();
  const int dmin = setting("dmin").toInt();
  // Invalid settings (non-positive values or dmax not above dmin) leave the zone unchanged.
  if (dmax <= dmin || dmax <= 0 || dmin <= 0) return;
  const int64_t d = n.value;
  // With dmin 200 and dmax 600, the split point is 600 - 400 / 2 = 400: d 150 gives zone 0, d 300
  // zone 1, d 500 zone 2, and d 600 or more zone 3.
  int zone = 3;
  if (d <= dmin)
    zone = 0;
  else if (d <= dmax - (dmax - dmin) / 2)
    zone = 1;
  else if (d < dmax)
    zone = 2;
  // Only the distance code writes lastZone_, so this comparison on its thread is race-free.
  if (zone == lastZone_.load()) return;
  // The signal leaves from the interface thread, in line with the other notifications.
  postToUi({[this, zone] { emit updatezmax(zone); }, true});
  app_detail::onDepthZStepChanged(processor(), zone);
  // Written after the post, so a repeated distance in the same zone posts nothing.
  lastZone_ = zone;
}

void TavView::on_update_distance(int notifyDistanceFlag) {
  // Restyling re-polishes the label: only the labels whose look changes are touched.
  QLabel* zones[4] = {ui->label_3, ui->label_4, ui->label_5, ui->label_6};
  // A zone outside 0–3, such as the initial -1, leaves all four labels plain.
  for (int i = 0; i < 4; ++i) {
    const QString wanted = QString::fromUtf8(i == notifyDistanceFlag ? kHighlight : kPlain);
    if (zones[i]->styleSheet() != wanted) zones[i]->setStyleSheet(wanted);
  }
  // Outside an active scan with sounds on, every warning sound is stopped whatever the zone.
  if (!soundsOn_.load() || viewState_.load() != kScanning) {
    stopAllSounds();
    return;
  }
  switch (notifyDistanceFlag) {
    // The middle zones are silent. Zone 3 plays the far tick and zone 0 the near one, unless the
    // miss-track sound is already playing.
    case 1:
    case 2:
      sounds_->stop(WarningSounds::kFar);
      sounds_->stop(WarningSounds::kNear);
      break;
    case 3:
      sounds_->stop(WarningSounds::kNear);
      if (sounds_->playing(WarningSounds::kMissTrack))
        sounds_->stop(WarningSounds::kFar);
      else
        sounds_->play(WarningSounds::kFar);
      break;
    case 0:
      sounds_->stop(WarningSounds::kFar);
      if (sounds_->playing(WarningSounds::kMissTrack))
        sounds_->stop(WarningSounds::kNear);
      else
        sounds_->play(WarningSounds::kNear);
      break;
    default:
      break;
  }
}

void TavView::on_update_message(int notify) {
  // Code 0 clears and hides the message.
  if (notify == 0) {
    ui->labelMessage->setText(QString());
    ui->labelMessage->hide();
    return;
  }
  const QPixmap blue(QStringLiteral(":/pelo/Resources/Lable_Blue.png"));
  ui->labelMessage->setBackground(
      blue.scaled(ui->labelMessage->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
  // The text comes from the processor's message table for this code.
  const QString text = KrProcessor::getMessage(notify);
  ui->labelMessage->setColor(QColor(0, 85, 255));
  ui->labelMessage->setText(text);
  ui->labelMessage->adjustSize();
  ui->labelMessage->show();
}

void TavView::initScanAlarmSound() {
  // Nothing touches the audio system here: the sounds set it up off this thread when the
  // first one plays, so a hanging audio system cannot keep the window from appearing.
  sounds_ = std::make_unique<WarningSounds>();
}

void TavView::setWarningSounds(std::unique_ptr<WarningSounds> sounds) {
  // A null argument is ignored, so sounds_ is never null.
  if (sounds) sounds_ = std::move(sounds);
}

void TavView::stopAllSounds() { sounds_->stopAll(); }

void TavView::onclose() {
  // The timers stop here so their slots no longer query the scanner while the window closes.
  closing_ = true;
  colorParamTimer_.stop();
  depthParamTimer_.stop();
  sounds_->shutDown();
}

void TavView::setScanSound(bool on) { soundsOn_ = on; }

void TavView::retranslateUi() { ui->retranslateUi(this); }

void TavView::on_key_info() {
  // Acts as a click only while Start may be pressed.
  if (ui->btnStart->isEnabled()) ui->btnStart->click();
}

void TavView::on_Clipping_checked() {
  // Only a full check turns clipping on; a partially checked box counts as off.
  app_detail::setClipPlane(processor(), ui->ClippingcheckBox->checkState() == Qt::Checked);
}

void TavView::on_checkBoxRgbCaliLinee_checked() {
  const bool on = ui->checkBoxRgbCaliLine->isChecked();
  app_detail::setRgbCalibrationLine(on);
  // Stored as "1" or "0", which the constructor reads back with toInt() != 0.
  app_detail::setSetting("calibrationLines", on ? QStringLiteral("1") : QStringLiteral("0"));
}

void TavView::slot_lineEditCountdown_editingFinished() {
  // editingFinished fires only on input the validator accepts, so the stored value is a single
  // digit from 0 to 9.
  app_detail::setSetting("countdown", ui->lineEdit_countdown->text());
}

bool TavView::eventFilter(QObject* watched, QEvent* event) {
  // Every tool tip on a filtered object is consumed here; the text comes from the widget's own
  // toolTip.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (auto* widget = qobject_cast<QWidget*>(watched))
      QToolTip::showText(help->globalPos(), widget->toolTip());
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Passes straight to QWidget with no extra layout work.
void TavView::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
