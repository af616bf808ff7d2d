#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/headless/ScanGates.h"
#include "app/headless/SurfaceAccuracy.h"
#include "app/headless/TextureAccuracy.h"

// One scan without a user: the application's own set-up (settings, log, the camera SDK's hot
// plug) and its scan processor, driven through a whole scan of a simulated scanner as the scan
// view drives it, from New to the exported files; then, for a synthetic profile, the mesh is
// scored against the object's true surface.
//
// Runs on the thread of an existing QApplication, once per process (the scan processor starts
// once). The processing thread draws into a real 3D view in a plain window, so a display (or
// a virtual one) is needed.
struct HeadlessOptions {
  QString profile;        // simulated-SDK configuration; empty: the shipped object profile
  int frames = 120;       // frames to register before the scan stops
  // Project name; empty: "scan-<yyyyMMdd-HHmmss>" (with "-2", "-3" ... when that is taken).
  // A given name that already holds a project is refused before anything starts, unless
  // `replace`: then the old project is discarded just before the new one starts, so the two
  // scans' cached frames never mix.
  QString name;
  bool replace = false;
  // Export folder. A file, or a folder that takes no files (for a missing one: its nearest
  // existing parent), is refused before the scan; a missing one is made only for the exports.
  QString out = "scan-output";
  bool texture = true;
  // When above 0, the scan also ends once the scanner has moved this many path frames (one
  // orbit, say), however many frames the engine registered meanwhile: a hand-paced scan covers
  // the same path on a slow machine as on a fast one.
  int pathFrames = 0;
  // Where the bundle's data lies (config.xml, tzsim/object-scan.json); empty: the
  // application's folder followed by "/../Resources".
  QString resources;
  // Longest wait for the scanner to start, and for each post-scan step.
  int deviceTimeoutSeconds = 60;
  int stepTimeoutSeconds = 900;
  // The scan gives up when no frame reached the engine for this long (a starved machine can
  // hold the first registrations up for tens of seconds).
  int stallTimeoutSeconds = 120;
  // What the scored figures are judged by.
  ScanGates gates;
  // Progress lines for the console while the run goes on (frames taken and their rate every
  // few seconds, the post-scan steps' stages); null: none.
  std::function<void(const QString&)> console;
};

struct HeadlessStep {
  QString name;
  bool ok = false;
  double seconds = 0;
  QString note;  // the step's final message, or why it failed
};

struct HeadlessReport {
  bool ok = false;  // every step ran to its end, the exports written
  QString failure;  // the first failed step's reason
  // The scored figures that miss their gate (GateShortfalls), one line each.
  QStringList shortfalls;
  QString projectFolder;
  QStringList files;  // this run wrote to the output folder
  // Depth frames the SDK delivered while scanning, the engine's preload queue accepted (it keeps
  // two waiting, dropping older ones; a scan in step with a scanner paced by the frames taken
  // hands each new frame to registration at once), the engine went on to register, it
  // registered (result 0) while scanning, and it kept in its frame cache for the fusion (every
  // other frame).
  long long delivered = 0, accepted = 0, fed = 0, registered = 0, kept = 0;
  // While scanning: registrations the engine refused as implausible, times it reported
  // tracking lost, and times it resumed onto the scan so far.
  long long refusedFits = 0, trackingLost = 0, resumed = 0;
  // The scanner's path position (the newest path frame the device handed over) when the scan
  // saw each loss and each resume, in order: an upper bound on the path frame of the frame that
  // lost or resumed the track, late by the engine's queue and the 20 ms poll.
  std::vector<long long> lostAtPathFrame, resumedAtPathFrame;
  long long startPathPosition = -1;  // the path position when the scan started
  std::vector<double> latenciesMs;  // posting to the engine's preload queue, per frame
  double scanSeconds = 0;
  std::vector<HeadlessStep> steps;
  // The mesh against the true surface (synthetic profiles only).
  SurfaceAccuracy accuracy;
  // The exported texture against the scene's checker patterns (synthetic profiles, textured).
  TextureAccuracy texture;
  int firstPathFrame = -1, lastPathFrame = -1;  // the path frames the scan began and ended on
  long long pathFramesPassed = 0;  // how far the scanner moved along its path while scanning
  QString summary;
};

// The run's summary goes to <out>/summary.txt when the run went through to its exports (its
// figures within their gates or not), replacing an older one in one step; a failed run
// leaves an older summary as it was. A summary that cannot be saved fails the run (step
// "summary", naming the file and the reason) and takes an older one away with it, which
// would otherwise pass for this run's.
HeadlessReport RunHeadlessScan(const HeadlessOptions& options);

// The exit status of a run: kExitPassed when it went through to its exports with every scored
// figure within its gate (or nothing scored), kExitFailed when a step failed, kExitBelowGates
// when it went through (summary and exports written) but a figure missed its gate.
// kExitUsage is the command line's own refusal.
constexpr int kExitPassed = 0, kExitFailed = 1, kExitUsage = 2, kExitBelowGates = 3;
int HeadlessExitStatus(const HeadlessReport& report);

class ScanEngine;
// An engine factory for the scan processor (KrProcessor::setEngineFactory) when the scanner is
// the simulated one with a path paced by the frames taken ("pace": "taken"): the real engine,
// and each frame it goes on to register tells the simulated device `deviceName` (the profile's
// name) that a frame was taken, so the scanner moves on no faster than the scan registers.
std::function<ScanEngine*()> TakenFramePacedEngineFactory(const std::string& deviceName);
