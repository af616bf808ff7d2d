#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/testsupport/gui/EarlyLeakCheck.h"

// One QApplication for every test of the executable (the GUI tests and the threaded ones).
namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "orvane_support_dialogs_gui_tests";
    static char* argv[] = {name, nullptr};
    // No test needs a session bus, and when none runs, libdbus's failed attempt to reach one
    // leaves a buffer that LeakSanitizer reports.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // The threaded tests also run where there is no display.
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

// Under AddressSanitizer: the About dialog's network manager talks to a TLS test server; Qt lets
// its HTTP thread finish on its own when it ends late, and that thread can still hold OpenSSL's
// allocations when the leak check runs. No code of ours owns them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
