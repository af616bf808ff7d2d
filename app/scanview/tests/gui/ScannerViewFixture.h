#pragma once
// A scan view on the Singleton's driver connected to one simulated scanner, and the transcript
// of what the view did to the scanner: the camera SDK calls made on the test's thread (the
// frame thread's fetches left out), the algorithm commands with their arguments and the view's
// waits, in order.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/scanview/TavView.h"
#include "platform/tz_sim/Profile.h"

namespace scanview_test {

// A quick simulated scanner of that serial: model code at characters 14 and 15, colour digit
// last ("SIMSCANNER0010A51").
tzsim::DeviceProfile scannerProfile(const std::string& serial);

class ScannerViewTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Writes the settings, makes the simulated scanner, starts the driver on it and builds the
  // view (reading "gainMax" now); then marks.
  void connectScanner(const tzsim::DeviceProfile& profile, const QMap<QString, QString>& settings);
  // The settings only, with no scanner running (the driver stays, stopped); then marks.
  void withoutScanner(const QMap<QString, QString>& settings);
  // A new view (reading "gainMax" from the settings now) with the recording sleep; marks.
  void buildView();
  // Later transcripts start here.
  void mark();
  // "setProperty 0 0 3", "getProperty 1 1", "setExtension 0x707 150 600", "algo 0x705 7",
  // "algo 0x483", "shell echo s 0x702 320 200 > /dev/rk_preisp", "sleep 1120000", ...
  std::vector<std::string> transcript() const;
  // The transcript's lines starting with `prefix`.
  std::vector<std::string> transcript(const std::string& prefix) const;
  void failReads(int count);

  std::unique_ptr<TavView> view;
  tzsim::DeviceProfile profile;

 private:
  struct Sleep {
    size_t logIndex;
    long long microseconds;
  };
  std::vector<Sleep> sleeps_;
  size_t logMark_ = 0;
  size_t algoMark_ = 0;
};

}  // namespace scanview_test
