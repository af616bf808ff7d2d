#pragma once
// A whole scan through the main window's buttons, as a user does it on the simulated scanner:
// the application's own set-up on a temporary HOME with the bundle's settings, the main window
// shown maximised, the object profile's scanner found by the device discovery, and then each
// command a click on its button, its dialogs and questions answered by a scripted prompter.
// Shared by the end-to-end test and the UI scan benchmark; one per process (the scan processor
// starts once), on the thread of an existing QApplication.
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/ScriptedPrompter.h"

class KrModel;
class MainWindow;
class QPushButton;
class TavView;

namespace uiscan {

// The scan processor's final messages of the post-scan steps, as the scan view shows them.
constexpr int kFusingCompleted = 0x10000001;
constexpr int kMeshingCompleted = 0x10000011;
constexpr int kTexturingCompleted = 0x10000021;

struct Options {
  // Simulated-SDK configuration; empty: the bundle's object profile (tzsim/object-scan.json).
  QString profile;
  // The bundle's data folder (config.xml, tzsim/); empty: the one the build writes.
  QString resources;
};

class UiScan {
 public:
  explicit UiScan(Options options = Options());
  // Closes the window (its close question answered Yes) when it is still open.
  ~UiScan();
  UiScan(const UiScan&) = delete;
  UiScan& operator=(const UiScan&) = delete;

  // The set-up, the main window shown maximised, the scanner started by the discovery and the
  // 3D view ready for a project; false with the reason otherwise.
  bool open(QString* why);

  MainWindow& window() { return *window_; }
  TavView& view();
  ScriptedPrompter& prompter() { return prompter_; }
  QString homePath() const { return home_.path(); }
  // The open project's record (the processor's), null before New.
  KrModel* model() const;
  int processorStatus() const;

  // The commands, each a click on its enabled button; false with the reason when the button is
  // disabled or the command did not take effect.
  // New: the new-project dialog confirmed with this name, colour texture, high accuracy and
  // feature alignment.
  bool newProject(const QString& name, QString* why);
  // Start with the countdown field at 0; the view scans.
  bool start(QString* why);
  // Stop, answered Complete: the fuse starts.
  bool stopAndComplete(QString* why);
  // open, a new project named `name`, Start, `frames` scanned, Stop and Complete, the fusion
  // done and the view taking commands again: the project a post-scan step starts from.
  bool scanAndFuse(const QString& name, long long frames, QString* why);
  // Mesh, its fill-holes question answered Yes or No.
  bool mesh(bool fillHoles, QString* why);
  bool texture(QString* why);
  // Export: the folder chooser answered with `folder`, the export dialog with the name and the
  // type ("ply", "obj" or "stl"); runs the event loop until the result box came (at most ten
  // minutes); true when it said the model was saved.
  bool exportModel(const QString& folder, const QString& name, const QString& type, QString* why);

  // How far the scanner has moved along its path since Start, in frames: with the object
  // profile's pace ("taken") the frames the engine went on to register, otherwise the frames the
  // scanner sent.
  long long scannedFrames() const;
  // Runs the event loop until `frames` were scanned; false after the time-out.
  bool waitForFrames(long long frames, int seconds);
  // Runs the event loop until the scan view showed the message `code` (after the last command),
  // or a failure of the same step; false, with the failure's text, otherwise.
  bool waitForMessage(int code, int seconds, QString* why);
  // The codes of the messages the view showed, in order.
  const std::vector<int>& messages() const { return messages_; }

  // Runs the event loop until done() or the time-out (milliseconds).
  static bool pumpUntil(const std::function<bool()>& done, int milliseconds);

 private:
  bool click(QPushButton* button, const char* name, QString* why);

  Options options_;
  QTemporaryDir home_;
  QByteArray oldHome_;
  ScriptedPrompter prompter_;
  std::unique_ptr<MainWindow> window_;
  std::string scanner_;
  long long framesAtStart_ = 0;  // the path position at Start
  std::vector<int> messages_;  // recorded on the interface thread
  size_t messagesSeen_ = 0;  // messages before the last command
};

}  // namespace uiscan
