#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "testsupport/gui/EarlyLeakCheck.h"

// One QApplication for every test of the executable that links this library, made when the tests
// start (listing the tests at build time has no display).
namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "orvane_gui_tests";
    static char* argv[] = {name, nullptr};
    // No test needs a session bus, and when none runs, libdbus's failed attempt to reach one
    // leaves a buffer that LeakSanitizer reports.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Threaded tests that share this application also run where there is no display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    testsupport::RunLeakCheckNow();
  }

 private:
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

// Under AddressSanitizer: Qt's first widgets open a D-Bus connection whose library keeps an
// allocation until the process ends (where a session bus is set); and a QNetworkAccessManager's
// HTTP thread, which Qt lets finish on its own when it ends late, can still hold OpenSSL's TLS
// state when the leak check runs (update tests talk to a TLS test server). No code of ours owns
// either.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libcrypto.so\n"; }
