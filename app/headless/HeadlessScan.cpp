#include "app/headless/HeadlessScan.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/Singleton.h"
#include "app/scanview/TavView.h"
#include "app/core/UserHome.h"
#include "app/headless/detail/CountingEngine.h"
#include "app/headless/detail/SummaryFile.h"
#include "app/headless/PathMatch.h"
#include "device/KrDevice.h"
#include "device/pool/ChunkNode.h"
#include "device/util/KrUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/SimTypes.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/Profile.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/SlamScanEngine.h"
#include "scan/markers/CameraUtils.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/SLAMManager.h"
#include "view3d/QNGLWidget.h"

namespace {

using headless_detail::FrameLedger;

// Message codes of the post-scan steps: the step's start, success and failure.
struct StepTips {
  int success, failure;
};
constexpr StepTips kFuseTips{0x10000001, 0x10000002};
constexpr StepTips kMeshTips{0x10000011, 0x10000012};
constexpr StepTips kTextureTips{0x10000021, 0x10000022};

constexpr int kDepthRangeKey = 0x707;
constexpr int kDepthExposureModeKey = 0x912;

// Runs the event loop (the view draws, queued signals arrive) until done() or the time-out.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

void Pause(int ms) {
  WaitFor([] { return false; }, ms / 1000.0);
}

// The notifications of the scan processor as they come, from its threads.
class TipLog {
 public:
  void add(const notify_object& n) {
    if (n.code == notify_object::kProgress) progress_ = static_cast<int>(n.value);
    if (n.code == notify_object::kProgress || n.code == notify_object::kDistance) return;
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(n.code);
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_.size();
  }
  // The newest message code; 0 before any (or when the last one cleared the message).
  int newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_.empty() ? 0 : codes_.back();
  }
  // The newest progress percent the post-scan step reported; -1 before any.
  int progress() const { return progress_; }
  void resetProgress() { progress_ = -1; }
  // The first of the two codes sent from position `from` on; 0 while neither came.
  int firstOf(size_t from, StepTips tips) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = from; i < codes_.size(); ++i)
      if (codes_[i] == tips.success || codes_[i] == tips.failure) return codes_[i];
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> codes_;
  std::atomic<int> progress_{-1};
};

// What the mesh step does at a progress percent: the bands SLAMManager::getMeshProgress
// reports for the stages of its reconstruction.
const char* MeshStage(int percent) {
  if (percent < 10) return "preparing the cloud";
  if (percent < 70) return "reconstructing the surface";
  if (percent < 80) return "simplifying the mesh";
  if (percent < 90) return "removing isolated pieces";
  if (percent < 100) return "smoothing the surface";
  return "saving the mesh";
}

// How often the console hears of a run that goes on.
constexpr qint64 kConsoleEveryMs = 3000;

QString Setting(const char* key) { return Singleton::single.configure.getValue(key, ""); }

// The scanner's depth range from the settings, as the scan view sends it.
void SendDepthRange(KrDevice& device) {
  std::shared_ptr<tz::ICamera> camera = device.cameraHandle();
  if (!camera) return;
  tz::ExtensionValue range{};
  range.ints[0] = Setting("zmin").toInt();
  range.ints[1] = Setting("zmax").toInt();
  camera->setExtension(kDepthRangeKey, range);
}

void StoreDistance(KrDevice& device, const char* key, int value) {
  if (Setting(key).toInt() == value && !Setting(key).isEmpty()) return;
  Singleton::single.configure.setValue(key, QString::number(value));
  if (std::strcmp(key, "zmax") == 0) SendDepthRange(device);
}

// New's scanner commands for a feature scan with colour at the given accuracy, in the scan
// view's order; fills the stream sizes into params. False when the scanner refused the
// depth stream size.
bool ConfigureScanner(KrDevice& device, KrProcessor& processor, int accuracy,
                      QMap<QString, QString>& params) {
  Configure& settings = Singleton::single.configure;
  // The new-project dialog's confirm.
  device.executeAlgoCmd(0xA00, {1});
  const std::map<QString, QString> info = device.deviceInfoMap();
  auto infoOf = [&info](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? QString() : it->second;
  };
  params["width"] = infoOf("depth_width");
  params["height"] = infoOf("depth_height");
  params["ir_width"] = infoOf("infrared_width");
  params["ir_height"] = infoOf("infrared_height");
  processor.setFrameReset();
  // Colour texture on.
  device.executeAlgoCmd(0xB00, {1});
  Pause(10);
  // The scan-mode configuration of a feature scan.
  settings.init();
  device.executeAlgoCmd(0x705, {Setting("thresholdFeature").toInt()});
  device.executeAlgoCmd(0xA04, {0});
  if (std::shared_ptr<tz::ICamera> camera = device.cameraHandle())
    camera->setProperty(0, 0, static_cast<float>(Setting("gainFeature").toInt()));
  const int zmax = accuracy == 0 ? 600 : 500, dmax = accuracy == 0 ? 400 : 300, dmin = 150;
  StoreDistance(device, "zmax", zmax);
  StoreDistance(device, "dmax", dmax);
  StoreDistance(device, "dmin", dmin);
  // The A5 switches its depth stream between the two sizes.
  if (DeviceCodes::modelCode(infoOf("equip_id")) == "A5") {
    const int w = accuracy == 0 ? 320 : 640, h = accuracy == 0 ? 200 : 400;
    device.executeAlgoCmd(0x483);
    Pause(1120);
    if (!device.executeSysCmd("echo s 0x702 " + std::to_string(w) + " " + std::to_string(h) +
                              " > /dev/rk_preisp"))
      return false;
    Pause(10);
    device.executeAlgoCmd(0x481);
    processor.setImageSizes(w, h, w, h);
    for (const char* key : {"width", "ir_width"}) params[key] = QString::number(w);
    for (const char* key : {"height", "ir_height"}) params[key] = QString::number(h);
  }
  params["zmax"] = Setting("zmax");
  params["non_rigid_size"] = Setting("nonRigidSize");
  return true;
}

// Files below a folder whose names match, sorted by name.
QStringList FilesNamed(const QString& folder, const QString& pattern) {
  QStringList out;
  QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();
  return out;
}

// Whether files can be made in `out`, probed with a file made and removed there; a folder
// that is missing is probed in its nearest existing parent and not made (a refused or failed
// run leaves no empty folder behind). False with the reason in `why`.
bool OutputFolderTakesFiles(const QString& out, QString& why) {
  QFileInfo at(QFileInfo(out).absoluteFilePath());
  if (at.exists() && !at.isDir()) {
    why = "the output folder " + out + " is not a folder";
    return false;
  }
  while (!at.exists() && !at.isRoot()) at = QFileInfo(at.absolutePath());
  if (!at.isDir()) {
    why = "the output folder " + out + " lies below " + at.filePath() + ", which is not a folder";
    return false;
  }
  QTemporaryFile probe(QDir(at.filePath()).absoluteFilePath(".orvane-write-check-XXXXXX"));
  if (!probe.open()) {
    why = "the output folder " + out + " cannot be written";
    return false;
  }
  return true;
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

QString Figure(double value, int decimals = 3) { return QString::number(value, 'f', decimals); }

// The mesh of an exported PLY, back in the engine's axes (the exports negate y and z).
bool ReadExportedMesh(const QString& path, MeshData& mesh) {
  std::string texture;
  std::unique_ptr<RIR::TriMesh> m(QN::ModelParser::ImportTriMeshPly(path.toStdString().c_str(), &texture));
  if (!m || m->GetTriangleCount() == 0) return false;
  mesh.vertices.resize(m->GetVertexCount());
  for (int v = 0; v < m->GetVertexCount(); ++v) {
    const RIR::Vector3 p = m->GetVertexCoord(v);
    mesh.vertices[v] = RIR::Vector3(p.x, -p.y, -p.z);
  }
  mesh.triangles.resize(3 * static_cast<size_t>(m->GetTriangleCount()));
  for (int t = 0; t < m->GetTriangleCount(); ++t) m->GetTriangleVertexIds(t, &mesh.triangles[3 * t]);
  return true;
}

// The points of an exported cloud PLY, back in the engine's axes as the mesh above.
std::vector<RIR::Vector3> ReadExportedCloud(const QString& path) {
  std::vector<RIR::Vector3> out;
  std::unique_ptr<RIR::PointCloud> c(QN::ModelParser::ImportPointCloudPly(path.toStdString().c_str()));
  if (!c) return out;
  out.reserve(c->GetPointCount());
  for (int i = 0; i < c->GetPointCount(); ++i) {
    const RIR::Vector3 p = c->GetPointCoord(i);
    out.emplace_back(p.x, -p.y, -p.z);
  }
  return out;
}

class Run {
 public:
  Run(const HeadlessOptions& options, HeadlessReport& report) : o_(options), r_(report) {}

  void go();

 private:
  bool step(const QString& name, const std::function<bool(QString&)>& work);
  bool postScanStep(const QString& name, StepTips tips, KrProcessor::Status end,
                    const std::function<void()>& call);
  int keptCount() const;
  void score(const tzsim::DeviceProfile& profile);
  bool check(QString& note);
  void say(const QString& line) const {
    if (o_.console) o_.console(line);
  }

  const HeadlessOptions& o_;
  HeadlessReport& r_;
  TipLog tips_;
  std::shared_ptr<FrameLedger> ledger_ = std::make_shared<FrameLedger>();
  KrModel* model_ = nullptr;
  QString resources_, profilePath_, name_;
  bool replaceProject_ = false;  // the name holds a project that the new one replaces
};

bool Run::step(const QString& name, const std::function<bool(QString&)>& work) {
  QElapsedTimer timer;
  timer.start();
  HeadlessStep s;
  s.name = name;
  s.ok = work(s.note);
  s.seconds = timer.elapsed() / 1000.0;
  r_.steps.push_back(s);
  if (!s.ok && r_.failure.isEmpty()) r_.failure = name + ": " + s.note;
  return s.ok;
}

// Calls a post-scan entry point and waits for its end status and its final message.
bool Run::postScanStep(const QString& name, StepTips tips, KrProcessor::Status end,
                       const std::function<void()>& call) {
  KrProcessor& processor = Singleton::single.processor;
  return step(name, [&](QString& note) {
    const size_t from = tips_.size();
    tips_.resetProgress();
    say(name + ": started");
    QElapsedTimer timer, spoken;
    timer.start();
    spoken.start();
    const bool meshing = tips.success == kMeshTips.success;
    QString lastStage;
    int lastPercent = -1;
    call();
    int tip = 0;
    const bool ended = WaitFor(
        [&] {
          tip = tips_.firstOf(from, tips);
          if (tip != 0 && processor.status() == end) return true;
          const int percent = tips_.progress();
          const QString stage = meshing && percent >= 0 ? MeshStage(percent) : QString();
          // A new stage at once; a moving figure every few seconds; a still one now and then.
          const bool moved = percent != lastPercent && spoken.elapsed() >= kConsoleEveryMs;
          if (percent >= 0 &&
              (stage != lastStage || moved || spoken.elapsed() >= 4 * kConsoleEveryMs)) {
            say(QString("%1: %2 % after %3 s%4")
                    .arg(name)
                    .arg(percent)
                    .arg(Figure(timer.elapsed() / 1000.0, 0))
                    .arg(stage.isEmpty() ? QString() : ", " + stage));
            lastStage = stage;
            lastPercent = percent;
            spoken.restart();
          }
          return false;
        },
        o_.stepTimeoutSeconds);
    note = ended ? KrProcessor::getMessage(tip) : QStringLiteral("no end within the time-out");
    if (note.isEmpty()) note = QString::number(tip, 16);
    say(QString("%1: %2 after %3 s").arg(name, note, Figure(timer.elapsed() / 1000.0, 0)));
    return ended && tip == tips.success;
  });
}

int Run::keptCount() const {
  // The engine caches the frames it keeps, each with an information file once registered.
  return model_ ? FilesNamed(model_->folder, "frame_*.inf").size() : 0;
}

// The checks before anything starts: the output folder takes files, and the project name
// is free, replaced on request, or (not given) made free.
bool Run::check(QString& note) {
  if (!OutputFolderTakesFiles(o_.out, note)) return false;
  if (o_.name.isEmpty()) {
    const QString stem = "scan-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    name_ = stem;
    for (int n = 2; KrModel::ProjectExists(name_) || KrModel::ProjectInUse(name_); ++n)
      name_ = stem + "-" + QString::number(n);
  } else {
    name_ = o_.name;
    if (!KrModel::IsValidProjectName(name_)) {
      note = "\"" + name_ + "\" is not a valid project name (a plain name of at most " +
             QString::number(KrModel::kMaxProjectNameBytes) + " bytes)";
      return false;
    }
    // Another scan writes there: not even --replace takes its folder away from it.
    if (KrModel::ProjectInUse(name_)) {
      note = "the project \"" + name_ + "\" in " + KrModel::FolderFor(name_) +
             " is in use by another scan; give another --name";
      return false;
    }
    if (KrModel::ProjectExists(name_)) {
      if (!o_.replace) {
        note = "a project named \"" + name_ + "\" already exists in " +
               KrModel::FolderFor(name_) +
               "; give another --name, or --replace to discard it and scan anew";
        return false;
      }
      replaceProject_ = true;
    }
  }
  note = "output " + QFileInfo(o_.out).absoluteFilePath() + ", project " + name_ +
         (replaceProject_ ? " (replacing the old one)" : "");
  return true;
}

void Run::go() {
  Singleton& single = Singleton::single;
  // HOME first: the name is checked where the project will be made.
  UserHome::adoptForProcess();
  if (!step("checks", [&](QString& note) { return check(note); })) return;
  resources_ = o_.resources.isEmpty() ? QCoreApplication::applicationDirPath() + "/../Resources"
                                      : o_.resources;
  profilePath_ = o_.profile.isEmpty() ? resources_ + "/tzsim/object-scan.json" : o_.profile;

  tzsim::Configuration config;
  std::vector<std::string> plugged;
  if (!step("profile", [&](QString& note) {
        std::string error;
        if (!tzsim::LoadConfiguration(profilePath_.toStdString(), config, error)) {
          note = profilePath_ + ": " + QString::fromStdString(error);
          return false;
        }
        // The scanners arrive once the application listens, as a plugged scanner does.
        for (tzsim::DeviceProfile& d : config.devices)
          if (d.present) {
            plugged.push_back(d.name);
            d.present = false;
          }
        if (plugged.empty()) {
          note = "the profile has no scanner";
          return false;
        }
        tzsim::Controller::Configure(config);
        note = profilePath_;
        return true;
      }))
    return;
  const tzsim::DeviceProfile profile = config.devices.front();

  // The application's set-up, as main does it (HOME was adopted above).
  KrUtil::getConfigFileForMac(QDir::homePath(), QFileInfo(resources_ + "/../bin").absoluteFilePath());
  single.initConfigAndLog();
  if (QN::CameraUtils::UseUserWorkingFolder())
    UserHome::process().handToUser(QString::fromStdString(QN::CameraUtils::WorkingFolder()));
  single.initDevice();
  KrDevice* device = single.device.load();
  KrProcessor& processor = single.processor;
  // Every node still goes to the processor; the ledger notes when each depth node left, and its
  // stamp on the scanner's clock.
  device->setFrameSink([ledger = ledger_, &processor, device](ChunkNode* node) {
    if (node->kind != 0)
      ledger->posted(node->data, node->size,
                     device->getTimestampMode() != 0 ? std::optional<int32_t>(node->timestamp)
                                                     : std::nullopt);
    processor.post(node);
  });

  // One plain window with the 3D view, which the processor draws into.
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Orvane headless scan");
  auto* layout = new QVBoxLayout(window.get());
  auto* view = new osgQt::QNGLWidget(window.get());
  layout->addWidget(view);
  window->resize(960, 640);
  window->show();
  single.bindView(nullptr, nullptr, view);
  // A scanner paced by the frames taken moves on as the engine takes each frame, and the scan
  // goes in step with it: each frame registers before the next is taken, and the scanner stops
  // once the frames asked for have registered (it then sends its last frame again, which is
  // not taken twice). The same profile therefore gives the same frames, poses and mesh run
  // after run, whatever the machine's load.
  const bool inStep = profile.path.pace == "taken";
  processor.setSynchronousRegistration(inStep);
  if (inStep) ledger_->setTarget(o_.frames);
  ledger_->setFedHook([name = profile.name] { tzsim::Controller::FrameTaken(name); });
  processor.setEngineFactory(
      [ledger = ledger_] { return new headless_detail::CountingEngine(MakeSlamScanEngine(), ledger); });
  processor.init(TavView::processorSettings(), [this](notify_object n, std::function<void()> release) {
    tips_.add(n);
    if (release) release();
  });

  auto finish = [&] {
    // The engine goes while the log still takes its last lines (its frame-cache writer says
    // when it ends): left to the process's end, they came after the summary on the console.
    processor.restart();
    single.uninit();
    single.bindView(nullptr, nullptr, nullptr);
    window.reset();
  };

  bool ok = step("device", [&](QString& note) {
    for (const std::string& name : plugged) tzsim::Controller::Plug(name);
    const bool started = WaitFor([&] { return single.hasConnectedDevice(); }, o_.deviceTimeoutSeconds);
    const bool preview = started && WaitFor([&] { return processor.status() == KrProcessor::kPreview; },
                                            o_.deviceTimeoutSeconds);
    note = !started ? "no scanner started" : !preview ? "the 3D view did not become ready"
                                                     : device->getDeviceInfo("equip_id");
    return preview;
  });

  ok = ok && step("new", [&](QString& note) {
    QMap<QString, QString> params{{"mid", name_}, {"method", "0"}, {"texture", "1"},
                                  {"accuracy_type", "1"}};
    if (!ConfigureScanner(*device, processor, 1, params)) {
      note = "the scanner refused the depth stream size";
      return false;
    }
    // The old project goes only now, once the new one can start.
    if (replaceProject_ && !KrModel::DiscardProject(name_, &note)) {
      note = "the old project cannot be replaced: " + note;
      return false;
    }
    model_ = processor.start(params);
    if (!model_) {
      // Two runs started together with one name: the one that claimed the folder scans.
      note = KrModel::ProjectInUse(name_)
                 ? "another scan took the project " + KrModel::FolderFor(name_) + " meanwhile"
                 : QStringLiteral("the processor refused the project");
      return false;
    }
    r_.projectFolder = model_->folder;
    if (std::shared_ptr<tz::ICamera> camera = device->cameraHandle()) {
      tz::ExtensionValue manual{};
      camera->setExtension(kDepthExposureModeKey, manual);
    }
    device->resume();
    note = model_->folder;
    return true;
  });

  // The scan: resume until enough frames are registered or a path that does not loop ended.
  ok = ok && step("scan", [&](QString& note) {
    const tzsim::DeviceProfile& d = profile;
    int pathFrames = 0;
    if (!d.path.loop) {
      if (d.replayFolder.empty()) {
        pathFrames = tzsim::MakeDevicePath(d).Size();
      } else {
        SIM::ReplaySource replay;
        if (replay.Open(d.replayFolder)) pathFrames = replay.FrameCount();
      }
    }
    auto status = [&] {
      tzsim::DeviceStatus s;
      tzsim::Controller::Status(d.name, s);
      return s;
    };
    auto delivered = [&] { return status().framesHandedOver[0]; };
    auto position = [&] { return status().pathPosition; };
    const long long deliveredBefore = delivered();
    const long long positionBefore = std::max(0LL, position());
    r_.startPathPosition = positionBefore;
    const QN::SLAMManager::TrackingCounts trackingBefore = QN::SLAMManager::trackingCounts();
    QN::SLAMManager::TrackingCounts seenTracking = trackingBefore;
    processor.resume();
    device->resume();
    QElapsedTimer timer;
    timer.start();
    int registered = 0;
    long long lastAccepted = -1;
    QElapsedTimer stall, spoken;
    stall.start();
    spoken.start();
    bool stalled = false;
    // Lost frames are accepted frames too: a scan that never tracks again would run for ever.
    const double lostLimit = d.trackingLostLimitSeconds;
    bool lost = false;
    say(QString("scan: started, %1 frames to register").arg(o_.frames));
    WaitFor(
        [&] {
          registered = static_cast<int>(ledger_->registeredCount());
          if (spoken.elapsed() >= kConsoleEveryMs) {
            const double seconds = timer.elapsed() / 1000.0;
            say(QString("scan: %1 of %2 frames registered (%3 taken) after %4 s, %5 frames/s")
                    .arg(registered)
                    .arg(o_.frames)
                    .arg(ledger_->fedCount())
                    .arg(Figure(seconds, 0))
                    .arg(Figure(registered / std::max(seconds, 1e-3), 1)));
            spoken.restart();
          }
          if (registered >= o_.frames) return true;
          if (pathFrames > 0 && position() >= pathFrames - 1) return true;
          if (o_.pathFrames > 0 && position() - positionBefore >= o_.pathFrames) return true;
          const QN::SLAMManager::TrackingCounts now = QN::SLAMManager::trackingCounts();
          if (now.lost != seenTracking.lost || now.resumed != seenTracking.resumed) {
            const long long at = position();
            for (long long n = seenTracking.lost; n < now.lost; ++n) r_.lostAtPathFrame.push_back(at);
            for (long long n = seenTracking.resumed; n < now.resumed; ++n)
              r_.resumedAtPathFrame.push_back(at);
            seenTracking = now;
          }
          if (ledger_->acceptedCount() != lastAccepted) {
            lastAccepted = ledger_->acceptedCount();
            stall.restart();
          }
          lost = ledger_->lostSeconds() > lostLimit;
          stalled = stall.elapsed() > 1000LL * o_.stallTimeoutSeconds;
          return lost || stalled;
        },
        1e9);
    r_.scanSeconds = timer.elapsed() / 1000.0;
    say(QString("scan: %1 frames registered in %2 s").arg(registered).arg(Figure(r_.scanSeconds, 1)));
    // No new frames; the frames already taken finish registering before the pause, so that
    // their results are read.
    device->pause();
    long long seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    WaitFor(
        [&] {
          const long long now = ledger_->fedCount() + ledger_->failedCount();
          if (now != seen) {
            seen = now;
            quiet.restart();
          }
          return quiet.elapsed() > 1500;
        },
        15);
    processor.pause();
    const QN::SLAMManager::TrackingCounts tracking = QN::SLAMManager::trackingCounts();
    r_.refusedFits = tracking.refusedFits - trackingBefore.refusedFits;
    r_.trackingLost = tracking.lost - trackingBefore.lost;
    r_.resumed = tracking.resumed - trackingBefore.resumed;
    r_.delivered = delivered() - deliveredBefore;
    r_.pathFramesPassed = position() - positionBefore + 1;
    if (lost && !stalled) {
      note = QString("tracking lost for %1 s: the scan ends with %2 frames registered")
                 .arg(lostLimit)
                 .arg(ledger_->registeredCount());
      say(note);
      qWarning("%s", qUtf8Printable(note));
    }
    if (stalled) {
      note = QString("no frame reached the engine for %1 s").arg(o_.stallTimeoutSeconds);
      // A scan with colour takes a depth frame only with a colour frame beside it: colour that
      // does not decode (the device drops it) or does not come stalls it at the pairing.
      if (tips_.newest() == KrProcessor::kTipNoColour) {
        const KrDevice::FrameCounts counts = device->frameCounts();
        note += QString(": no colour frame paired with the depth frames, and the scan takes none "
                        "without its colour (the device passed on %1 colour frames and dropped "
                        "%2 frames that did not decode or had the wrong size)")
                    .arg(counts.colorPosted)
                    .arg(counts.skipped);
      }
    }
    return !stalled;
  });

  const bool scanned = ok;
  ok = ok && postScanStep("fuse", kFuseTips, KrProcessor::kFused, [&] { processor.fuse(); });
  r_.registered = ledger_->registeredCount();
  r_.kept = keptCount();
  if (scanned && !ok && r_.kept == 0) {
    // The engine says only that fusing failed: with no frame in its cache (a scan of one or two
    // frames, or one that lost tracking at once) it had nothing to fuse.
    const QString why =
        QString(": no frame was kept to fuse (%1 registered), too few to mesh").arg(r_.registered);
    r_.steps.back().note += why;
    r_.failure += why;
  }
  r_.accepted = ledger_->acceptedCount();
  r_.fed = ledger_->fedCount();
  r_.latenciesMs = ledger_->latencies();
  ok = ok && postScanStep("mesh", kMeshTips, KrProcessor::kMeshed, [&] { processor.mesh(true); });
  if (o_.texture)
    ok = ok && postScanStep("texture", kTextureTips, KrProcessor::kTextured, [&] { processor.texture(); });

  // The project's preview is drawn by the 3D view's next frame after the last step: a job that
  // ended at once left a project without it.
  if (ok && !WaitFor([&] { return QFileInfo(QDir(model_->folder).filePath("preview.jpg")).size() > 0; },
                     15))
    say("the project's preview image was not drawn");
  ok = ok && step("export", [&](QString& note) {
    QDir().mkpath(o_.out);
    const QDir out(o_.out);
    bool all = true;
    // Only what this run wrote: the folder may hold an earlier run's exports under other names
    // (a textured mesh beside this untextured one), which are neither listed nor scored.
    QStringList written, failed;
    for (const char* ext : {"ply", "obj", "stl"}) {
      const QString path = out.absoluteFilePath(QString("scan.") + ext);
      // Named by the file that failed, not the one asked for: "scan.stl" writes its cloud as
      // scan.ply and its mesh as scan_mesh_rgb.stl, say.
      QStringList failedNow;
      if (!model_->saveTo(path, &written, &failedNow)) {
        all = false;
        failed << (failedNow.isEmpty() ? QStringList{path} : failedNow);
      }
    }
    failed.removeDuplicates();
    for (const QString& f : failed) note += (note.isEmpty() ? "" : ", ") + f + " not saved";
    for (const QString& f : written)
      if (QFileInfo(f).isFile()) r_.files << QFileInfo(f).absoluteFilePath();
    r_.files.removeDuplicates();
    r_.files.sort();
    if (all) note = QString::number(r_.files.size()) + " files";
    return all;
  });

  if (ok && profile.replayFolder.empty())
    ok = step("accuracy", [&](QString& note) {
      score(profile);
      if (!r_.accuracy.valid) {
        note = "the mesh could not be scored";
        return false;
      }
      note = "ICP correction " + Figure(r_.accuracy.correctionDeg) + " deg";
      return true;
    });
  if (ok) r_.shortfalls = GateShortfalls(r_.accuracy, r_.texture, o_.gates);
  r_.ok = ok;
  finish();
}

void Run::score(const tzsim::DeviceProfile& profile) {
  // The exported mesh: the PLY beside the cloud scan.ply.
  QString meshPath;
  for (const QString& f : r_.files)
    if (QFileInfo(f).fileName().startsWith("scan_mesh") && f.endsWith(".ply")) meshPath = f;
  MeshData mesh;
  if (meshPath.isEmpty() || !ReadExportedMesh(meshPath, mesh)) return;
  // The fused cloud exported beside it tells which of the mesh the scan saw.
  ScoreExtras extras;
  for (const QString& f : r_.files)
    if (QFileInfo(f).fileName() == "scan.ply") extras.registered = ReadExportedCloud(f);

  const std::unique_ptr<SIM::Scene> scene = tzsim::MakeDeviceScene(profile);
  const SIM::CameraPath path = tzsim::MakeDevicePath(profile);
  if (!scene) return;
  const SIM::ScannerRig rig = tzsim::MakeDeviceRig(model_->width, model_->height, 0, 0);
  headless::ScanTruth truth;
  auto shownFrame = [&](const std::vector<uint16_t>& depth) {
    return tzsim::Controller::PathFrameOfDepth(profile.name, depth.data(), depth.size());
  };
  if (!headless::FindScanTruth(*scene, path, rig, model_->folder, r_.pathFramesPassed,
                               Setting("zmax").toDouble(), truth, shownFrame))
    return;
  r_.firstPathFrame = truth.firstFrame;
  r_.lastPathFrame = truth.lastFrame;
  extras.object = truth.object.get();
  extras.objectSeen = truth.objectSeen;
  r_.accuracy = ScoreMesh(mesh, truth.placement, *truth.surface, true, extras);
  if (!o_.texture) return;  // an untextured run has no texture to score
  for (const QString& f : r_.files) {
    TexturedMeshData textured;
    QImage image;
    if (QFileInfo(f).fileName().startsWith("scan_mesh_tex") && f.endsWith(".ply") &&
        ReadExportedTexturedMesh(f, textured, image))
      r_.texture = ScoreTexture(textured, image, truth.placement, *scene, extras.registered);
  }
}

QString Summary(const HeadlessOptions& o, const HeadlessReport& r) {
  QString s;
  QTextStream t(&s);
  t << "Orvane headless scan: "
    << (!r.ok ? "FAILED" : r.shortfalls.isEmpty() ? "OK" : "BELOW THE GATES") << "\n";
  if (!r.ok) t << "  failure: " << r.failure << "\n";
  for (const QString& shortfall : r.shortfalls) t << "  below: " << shortfall << "\n";
  const bool scanned = std::any_of(r.steps.begin(), r.steps.end(),
                                   [](const HeadlessStep& st) { return st.name == "scan"; });
  if (!r.projectFolder.isEmpty()) t << "project folder: " << r.projectFolder << "\n";
  if (scanned) {
    t << "frames: delivered " << r.delivered << ", accepted " << r.accepted << ", registering "
      << r.fed << ", registered " << r.registered << ", kept " << r.kept << " (asked " << o.frames
      << ")\n";
    t << "tracking: refused fits " << r.refusedFits << ", lost " << r.trackingLost << ", resumed "
      << r.resumed << "\n";
    if (!r.lostAtPathFrame.empty() || !r.resumedAtPathFrame.empty()) {
      t << "tracking events (path position; the scan began at " << r.startPathPosition << "):";
      for (long long f : r.lostAtPathFrame) t << " lost " << f;
      for (long long f : r.resumedAtPathFrame) t << " resumed " << f;
      t << "\n";
    }
    if (r.scanSeconds > 0)
      t << "scan: " << Figure(r.scanSeconds, 1) << " s, " << Figure(r.accepted / r.scanSeconds, 2)
        << " frames/s accepted\n";
  }
  if (!r.latenciesMs.empty()) {
    std::vector<double> l = r.latenciesMs;
    std::sort(l.begin(), l.end());
    t << "latency delivery to engine: median " << Figure(l[l.size() / 2], 1) << " ms, p95 "
      << Figure(l[std::min(l.size() - 1, l.size() * 95 / 100)], 1) << " ms\n";
  }
  t << "steps:\n";
  for (const HeadlessStep& st : r.steps)
    t << "  " << st.name.leftJustified(9) << (st.ok ? "ok    " : "FAILED") << " "
      << Figure(st.seconds, 2).rightJustified(8) << " s  " << st.note << "\n";
  t << "files:\n";
  for (const QString& f : r.files) t << "  " << f << "\n";
  if (r.accuracy.valid) {
    const SurfaceAccuracy& a = r.accuracy;
    t << "accuracy (exported mesh against the true surface, path frames " << r.firstPathFrame
      << " to " << r.lastPathFrame << ", " << r.pathFramesPassed << " passed):\n";
    t << "  vertices " << a.vertices << ", true samples " << a.surfaceSamples << "\n";
    t << "  point-to-plane distance: mean " << Figure(a.mean) << " mm, RMS " << Figure(a.rms)
      << " mm, p95 " << Figure(a.p95) << " mm\n";
    auto line = [&t](const char* what, const DistanceFigures& f) {
      t << "  " << what << ": mean " << Figure(f.mean) << " mm, p95 " << Figure(f.p95) << " mm, p99 "
        << Figure(f.p99) << " mm; beyond 1 mm " << Figure(100 * f.over1mm, 1) << " %, beyond 10 mm "
        << Figure(100 * f.over10mm, 1) << " %\n";
    };
    line("by vertex          ", a.byVertex);
    line("by area            ", a.byArea);
    line("by area scan saw   ", a.byAreaSeen);
    if (a.closure >= 0)
      t << "  closure of unseen surface: " << Figure(100 * a.closure, 1) << " % of the mesh's area (over "
        << Figure(kSeenDistance, 0) << " mm from any fused point)\n";
    t << "  coverage within 1 mm: " << Figure(100 * a.coverage, 1) << " % of the true surface the path saw\n";
    if (a.objectCoverage >= 0)
      t << "  object coverage within 1 mm: " << Figure(100 * a.objectCoverage, 1)
        << " % of the part the path sees (" << Figure(100 * a.objectSeen, 1) << " % of the object, "
        << Figure(100 * a.objectUpperSeen, 1) << " % of its upper half), "
        << Figure(100 * a.objectCoverageWhole, 1) << " % of the whole object\n";
    t << "  ICP correction: " << Figure(a.correctionDeg) << " deg, " << Figure(a.correctionMm)
      << " mm (overlap " << Figure(a.icpOverlap, 2) << ")\n";
  }
  if (r.texture.valid) {
    const TextureAccuracy& x = r.texture;
    t << "texture (exported texture against the true checker):\n";
    t << "  object: " << Figure(100 * x.objectAgreement, 1) << " % of " << x.objectSamples
      << " samples show the true cell's colour (" << Figure(100 * x.objectUnpainted, 1) << " % unpainted)\n";
    t << "  ground painted with the object's colours: " << Figure(x.groundObjectColourMm2, 0) << " mm^2 ("
      << x.groundSamples << " ground samples)\n";
  }
  t << "peak memory: " << Figure(PeakRssMb(), 0) << " MB\n";
  return s;
}

}  // namespace

std::function<ScanEngine*()> TakenFramePacedEngineFactory(const std::string& deviceName) {
  auto ledger = std::make_shared<FrameLedger>();
  ledger->setFedHook([deviceName] { tzsim::Controller::FrameTaken(deviceName); });
  return [ledger] { return new headless_detail::CountingEngine(MakeSlamScanEngine(), ledger); };
}

int HeadlessExitStatus(const HeadlessReport& report) {
  if (!report.ok) return kExitFailed;
  return report.shortfalls.isEmpty() ? kExitPassed : kExitBelowGates;
}

HeadlessReport RunHeadlessScan(const HeadlessOptions& options) {
  HeadlessReport report;
  Run(options, report).go();
  report.summary = Summary(options, report);
  if (!report.ok) return report;
  // RIR::SaveFile, not QSaveFile: QSaveFile writes through a link at the name, so one placed
  // there would have an elevated run replace whatever file it names.
  const QString summary = QDir(options.out).absoluteFilePath("summary.txt");
  QString why;
  if (headless_detail::SaveSummary(summary, report.summary.toUtf8(), why)) {
    report.files << summary;
    return report;
  }
  // A run whose summary is not there failed, and the summary printed says why.
  HeadlessStep step;
  step.name = "summary";
  step.note = why;
  report.steps.push_back(step);
  report.failure = step.name + ": " + why;
  report.ok = false;
  report.summary = Summary(options, report);
  return report;
}
