/*
 * Drives one simulated scanner through the Singleton's driver and turns what a TavView did to it
 * into text lines. connectScanner and withoutScanner write the settings, start, restart or stop
 * the driver, and then call buildView. buildView installs a sleep hook that stamps each wait with
 * the current length of the simulator's command log, then calls mark. mark records where the log
 * and the device's algorithm command list stand. transcript walks the log from that mark, putting
 * each wait before the entry that followed it and pairing successful algorithm calls with the
 * device's recorded commands. TearDown destroys the view before it stops the driver.
 */
#include "app/scanview/tests/gui/ScannerViewFixture.h"

#include <cstdio>
#include <thread>

#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace scanview_test {

namespace {

// Passed to initDevice so that the driver's fixed waits return at once.
void noSleep(std::chrono::milliseconds) {}
}  // namespace

tzsim::DeviceProfile scannerProfile(const std::string& serial) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile("scanner", serial);
  p.keys = false;
  return p;
}

void ScannerViewTest::TearDown() {
  // The view goes first, while the driver it talks to still exists; the driver is only stopped, so
  // the next test can reuse it.
  view.reset();
  if (KrDevice* d = Singleton::single.device.load()) d->stop();
}

void ScannerViewTest::connectScanner(const tzsim::DeviceProfile& p,
                                     const QMap<QString, QString>& settings) {
  profile = p;
  useSettings(settings);
  // The driver first: configuring the simulator then ends the watcher's hot-plug reports
  // (waiting for one under way), so no report restarts the driver behind the test's back.
  Singleton& s = Singleton::single;
  // The driver is created only once per process; later tests reuse it and only restart it on the
  // newly configured scanner.
  if (!s.device.load()) s.initDevice(&noSleep);
  tzsim::testing::ConfigureOne(profile);
  ASSERT_NE(s.device.load(), nullptr);
  // Connects the existing driver to the scanner just configured; a failure ends the test here.
  ASSERT_TRUE(s.restartDevice(tzsim::testing::RecordFor(profile.serial)));
  ASSERT_TRUE(s.hasConnectedDevice());
  buildView();
}

void ScannerViewTest::withoutScanner(const QMap<QString, QString>& settings) {
  useSettings(settings);
  // Stops any driver left running so that the view is built with no connected device.
  if (KrDevice* d = Singleton::single.device.load()) d->stop();
  ASSERT_FALSE(Singleton::single.hasConnectedDevice());
  buildView();
}

void ScannerViewTest::buildView() {
  view = std::make_unique<TavView>();
  // The hook never waits: it stores the log length at the moment of the call, so transcript can
  // print the "sleep" line before whichever command came next.
  view->setSleepFunction([this](std::chrono::microseconds us) {
    sleeps_.push_back({tzsim::Controller::CommandLog().size(), us.count()});
  });
  mark();
}

void ScannerViewTest::mark() {
  logMark_ = tzsim::Controller::CommandLog().size();
  tzsim::DeviceStatus status;
  // If the simulator does not know the profile's name (as after withoutScanner), the algorithm
  // mark falls back to 0.
  algoMark_ = tzsim::Controller::Status(profile.name, status) ? status.algorithmCommands.size() : 0;
  sleeps_.clear();
}

void ScannerViewTest::failReads(int count) {
  tzsim::FailureSwitches f;
  f.propertyReadFailures = count;
  ASSERT_TRUE(tzsim::Controller::SetFailures(profile.name, f));
}

std::vector<std::string> ScannerViewTest::transcript() const {
  const std::vector<tzsim::LogEntry> log = tzsim::Controller::CommandLog();
  tzsim::DeviceStatus status;
  std::vector<std::vector<int>> algo;
  if (tzsim::Controller::Status(profile.name, status)) algo = status.algorithmCommands;
  size_t nextAlgo = algoMark_;
  size_t nextSleep = 0;
  std::vector<std::string> out;
  const std::thread::id me = std::this_thread::get_id();
  // Runs one step past the last entry so that waits recorded after the final command are still
  // printed. For example, with a log of 5 entries and a sleep stamped 5, the sleep is pushed at i
  // == 5 and the loop then breaks before indexing.
  for (size_t i = logMark_; i <= log.size(); ++i) {
    while (nextSleep < sleeps_.size() && sleeps_[nextSleep].logIndex <= i)
      out.push_back("sleep " + std::to_string(sleeps_[nextSleep++].microseconds));
    if (i == log.size()) break;
    const tzsim::LogEntry& e = log[i];
    const bool algoCommand = e.call == "setExtension" && e.args.rfind("0xaaaa", 0) == 0;
    // Algorithm commands are counted on every thread, so their arguments stay in step.
    const std::vector<int>* command = nullptr;
    // Pairing happens before the thread filter. Every successful algorithm call, on any thread,
    // uses up one recorded command, so the nth such call always gets the nth command even when
    // frame-thread calls are dropped.
    if (algoCommand && e.result == 0 && nextAlgo < algo.size()) command = &algo[nextAlgo++];
    if (e.thread != me) continue;
    if (command) {
      char text[16];
      // The first element is printed in hex and the rest in decimal, so {0x705, 7} becomes "algo
      // 0x705 7".
      std::snprintf(text, sizeof text, "algo 0x%x", (*command)[0]);
      std::string line = text;
      for (size_t a = 1; a < command->size(); ++a) line += " " + std::to_string((*command)[a]);
      out.push_back(line);
    } else if (e.call == "setExtension" && e.args.rfind("0xffff ", 0) == 0) {
      // Drops the 7-character "0xffff " prefix, then the first and last characters of the rest
      // when there are at least two.
      std::string text = e.args.substr(7);
      if (text.size() >= 2) text = text.substr(1, text.size() - 2);
      out.push_back("shell " + text + (e.result == 0 ? "" : " (refused)"));
    } else {
      // Any other call prints as its name, its arguments if any, and "(failed)" for a non-zero
      // result.
      out.push_back(e.call + (e.args.empty() ? "" : " " + e.args) + (e.result == 0 ? "" : " (failed)"));
    }
  }
  return out;
}

std::vector<std::string> ScannerViewTest::transcript(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : transcript())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

}  // namespace scanview_test
