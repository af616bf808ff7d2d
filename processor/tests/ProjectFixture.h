#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <mutex>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "platform/resources/ResourcesFolder.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

// A processor that is not running, HOME and the Resources folder in temporary folders, the
// scanner's calibration copied into each new project by the parameter saver (while
// calibration is on), the scripted engine from the factory, and the message codes it sends
// (from any thread; progress and distance left out).
struct ProjectFixture : ::testing::Test {
  ProjectFixture() : oldHome(qgetenv("HOME")) {
    qputenv("HOME", home.path().toUtf8());
    Platform::SetResourcesFolderOverride(resources.path().toStdString() + "/");
    view.ready = true;
    processor.bindViewPort(&view);
    processor.setParameterSaver([this](const QString& folder) {
      if (calibration) SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    });
    processor.setEngineFactory([this] {
      engine = new StandInEngine;
      ++enginesMade;
      engine->initResult = engineInit;
      return engine;
    });
    KrProcessorProbe::setNotify(processor, [this](notify_object note, std::function<void()> release) {
      if (note.code != notify_object::kDistance && note.code != notify_object::kProgress) {
        std::lock_guard<std::mutex> lock(tipsMutex);
        tips.push_back(note.code);
      }
      release();
    });
    processor.showTips(0);  // the last-tip memory is process-wide
    Tips();
  }
  ~ProjectFixture() override {
    Platform::SetResourcesFolderOverride("");
    qputenv("HOME", oldHome);
  }

  // The codes sent since the last call.
  std::vector<int> Tips() {
    std::lock_guard<std::mutex> lock(tipsMutex);
    std::vector<int> out;
    out.swap(tips);
    return out;
  }

  QTemporaryDir home, resources;
  QByteArray oldHome;
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor{&pool};
  StandInEngine* engine = nullptr;  // the newest engine made (owned by the processor)
  int enginesMade = 0;
  bool engineInit = true;
  bool calibration = true;

 private:
  std::mutex tipsMutex;
  std::vector<int> tips;
};
