// The support dialogs' blocking work on the user-interface thread.
//   WifiOpen: building the Wi-Fi dialog on the simulated scanner (fetch of the Wi-Fi file into the
//     private working copy, parse, fields and marks); goal under 100 ms.
//   WifiConfirm: Confirm with valid values (fetch, edit, save, upload with its "sync"), the
//     restart tip answered by Cancel; goal under 100 ms.
//   ReportSend: ReportBugs::sendEmail with a 2 MB log to the loopback aiosmtpd server (connect,
//     TLS, login, mail, quit); goal under 300 ms.
//   BareCurlSend: one libcurl smtps transfer of the same message, rendered once beforehand, to
//     the same server; goal: ReportSend within 1.5 times this.
// Both mail benchmarks include the server's own time (Python receives and stores each mail).
//   AboutOpen/none: the About dialog's init and first paint without a scanner; goal under 200 ms.
//   AboutOpen/refused: the same for a network scanner while the update server refuses
//     connections (the serial-list query fails at once); goal under 200 ms.
//   AboutOpen/unreachable: the same with an update server that takes the query and never
//     answers (report; bounded by the query limits of 5 s each).
//   AboutBuild: building the dialog as the main window's construction does (its init, the
//     language list and the two language loads), without a scanner (report: the About dialog's
//     share of the main window's construction).
//   UpgradeYesToNotice: a whole firmware upgrade on the simulated network scanner (its updater
//     runs 5 s) against the loopback update server, from the answer Yes to the final notice.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstring>

#include "app/Singleton.h"
#include "app/core/AppPaths.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/smtp/MimeMessage.h"
#include "platform/smtp/MimePart.h"
#include "platform/smtp/SmtpClient.h"
#include "platform/smtp/testsupport/TestSmtpServer.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "support/dialogs/ReportBugs.h"
#include "support/dialogs/ReportMail.h"
#include "support/dialogs/WifiSettings.h"
#include "support/dialogs/AboutDialog.h"
#include "support/testsupport/TestHttpServer.h"

namespace {

constexpr char kSupport[] = "support@orvane.test";
constexpr int kLogSize = 2 << 20;

// HOME, settings, a log file in HOME and the Singleton's driver on the simulator, once per process.
struct Environment {
  QTemporaryDir home;
  Environment() {
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(AppPaths::settingsFolder());
    QFile settings(Configure::filePath());
    settings.open(QIODevice::WriteOnly);
    settings.write(QByteArray("<config><reportSmtpHost>127.0.0.1</reportSmtpHost><reportSmtpUser>") +
                   smtp_testing::kUser + "</reportSmtpUser><reportSupportAddress>" + kSupport +
                   "</reportSupportAddress></config>");
    settings.close();
    Singleton::single.configure.init();
    qputenv(ReportMail::kPasswordVariable, smtp_testing::kPassword);
    SmtpClient::setTrustedAuthorities(smtp_testing::TestAuthorityPem());

    QDir().mkpath(home.path() + "/logs");
    QFile log(logPath());
    log.open(QIODevice::WriteOnly);
    QByteArray line = "10:00:00 DEBUG [KrDevice.cpp:120]:a line of the application's log\r\n";
    QByteArray bytes;
    while (bytes.size() < kLogSize) bytes += line;
    log.write(bytes.left(kLogSize));
    log.close();

    tzsim::Controller::SetAllowedLocalRoot(home.path().toStdString());
    tzsim::testing::ConfigureOne(tzsim::testing::QuickProfile());
    Singleton::single.initDevice([](std::chrono::milliseconds) {});
    Singleton::single.restartDevice(tzsim::testing::RecordFor("SIMSCANNER0010A51"));
  }
  ~Environment() { Singleton::single.uninit(); }
  QString logPath() const { return home.path() + "/logs/log.txt"; }
};

Environment& Env() {
  static Environment environment;
  return environment;
}

smtp_testing::TestSmtpServer& Server() {
  // Raw recording only: parsing a 2 MB mail in Python would be most of the time measured.
  static smtp_testing::TestSmtpServer server({false, "", false});
  return server;
}

void WifiOpen(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    WifiSettings dialog;
    benchmark::DoNotOptimize(&dialog);
  }
}
BENCHMARK(WifiOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void WifiConfirm(benchmark::State& state) {
  Env();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScriptedPrompter prompter;
    prompter.answerDialogByClicking("btnCancelSetting");
    auto dialog = std::make_unique<WifiSettings>(nullptr, &prompter);
    dialog->findChild<QLineEdit*>("lineEditSsid")->setText(round++ % 2 ? "Workshop" : "Workshop 5G");
    dialog->findChild<QLineEdit*>("lineEditPsk")->setText("a-good-password");
    auto* confirm = dialog->findChild<QPushButton*>("btnConfirm");
    state.ResumeTiming();
    confirm->click();
    state.PauseTiming();
    if (dialog->result() != QDialog::Accepted) state.SkipWithError("Confirm did not write the file");
    dialog.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(WifiConfirm)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReportSend(benchmark::State& state) {
  Env();
  ReportBugs dialog(nullptr, nullptr, ReportBugsOptions{Server().port(), 30000, Env().logPath()});
  dialog.findChild<QLineEdit*>("lineEditEmail")->setText("user@example.com");
  dialog.findChild<QLineEdit*>("lineEditTitle")->setText("The scan stops");
  for (auto _ : state) {
    if (dialog.sendEmail() != 0) state.SkipWithError("the report was not sent");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kLogSize);
}
BENCHMARK(ReportSend)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Upload {
  const QByteArray* data;
  size_t at = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, size_t(upload->data->size()) - upload->at);
  std::memcpy(buffer, upload->data->constData() + upload->at, n);
  upload->at += n;
  return n;
}

void BareCurlSend(benchmark::State& state) {
  Env();
  // The same mail as ReportSend, rendered once.
  MimeMessage message(true);
  message.setSender(EmailAddress(smtp_testing::kUser, "From"));
  message.addRecipient(EmailAddress(kSupport, "To"));
  message.setSubject("Orvane pc");
  MimeText text(ReportMail::composeText("user@example.com", "The scan stops", "", "Hi, \nThis is a report bug email!"));
  message.addPart(&text);
  QFile log(Env().logPath());
  MimeAttachment attachment(&log);
  message.addPart(&attachment);
  QByteArray bytes;
  if (!message.render(bytes)) {
    state.SkipWithError("the message could not be rendered");
    return;
  }
  const QByteArray url = "smtps://127.0.0.1:" + QByteArray::number(Server().port());
  QByteArray authority = smtp_testing::TestAuthorityPem();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* recipients = curl_slist_append(nullptr, "<support@orvane.test>");
    Upload upload{&bytes};
    curl_blob blob{authority.data(), size_t(authority.size()), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_USERNAME, smtp_testing::kUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp_testing::kPassword);
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<report@orvane.test>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("libcurl's send failed");
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kLogSize);
}
BENCHMARK(BareCurlSend)->Unit(benchmark::kMillisecond)->UseRealTime();

// The About dialog's update client, the loopback update server and the updaters' stand-ins,
// once per process beside Env().
struct AboutEnvironment {
  QString appDir;
  testsupport::TestHttpServer server;
  std::unique_ptr<OtaClient> ota;
  AboutEnvironment() {
    Env();
    appDir = Env().home.path() + "/app";
    QDir().mkpath(appDir);
    for (const char* name : {"/up", "/up2"}) {
      QFile updater(appDir + name);
      updater.open(QIODevice::WriteOnly);
      updater.write("#!/bin/sh\n");
    }
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    OtaEnvironment env = Singleton::single.otaEnvironment();
    env.shutDown = nullptr;  // no install here
    env.appDir = appDir;
    ota = std::make_unique<OtaClient>(env);
    Singleton::single.configure.setValue("title", "Orvane");
  }
};

AboutEnvironment& About() {
  static AboutEnvironment environment;
  return environment;
}

tzsim::DeviceProfile NetworkScanner(int updateMs) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile("net-A3", "SIMSCANNER0020A31");
  p.address = "192.0.2.10";
  p.updateMs = updateMs;
  return p;
}

// The Singleton's driver on this scanner only; none: a driver that has seen no scanner.
bool UseDevice(const tzsim::DeviceProfile* profile) {
  Singleton& single = Singleton::single;
  if (!profile) {
    single.uninit();
    tzsim::Controller::Configure(tzsim::Configuration());
    single.initDevice([](std::chrono::milliseconds) {});
    return true;
  }
  tzsim::testing::ConfigureOne(*profile);
  if (!single.device.load()) single.initDevice([](std::chrono::milliseconds) {});
  return single.restartDevice(tzsim::testing::RecordFor(profile->serial));
}

// Back to the USB scanner the other benchmarks use.
void RestoreUsbScanner() {
  const tzsim::DeviceProfile usb = tzsim::testing::QuickProfile();
  UseDevice(&usb);
}

// Counts the dialog's paint events.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

enum class UpdateServer { None, Refused, Unreachable };

void AboutOpen(benchmark::State& state, UpdateServer server) {
  About();
  const tzsim::DeviceProfile net = NetworkScanner(150);
  if (!UseDevice(server == UpdateServer::None ? nullptr : &net)) {
    state.SkipWithError("the scanner did not start");
    return;
  }
  // Unreachable: the loopback server takes each query and never answers (this machine has no
  // route to an outside address, which would fail at once).
  testsupport::TestResponse silent;
  silent.silent = true;
  About().server.setRoute("/api/ota/version/info", {silent});
  const QString address = server == UpdateServer::Refused ? "https://127.0.0.1:" + QString::number(smtp_testing::ClosedPort())
                          : server == UpdateServer::Unreachable ? About().server.url("")
                                                                : QString();
  Singleton::single.configure.setValue("otaServer", address);
  AboutDialogOptions options;
  options.otaClient = About().ota.get();
  options.openUrl = [](const QUrl&) {};
  AboutDialog dialog(nullptr, options);
  PaintCounter counter;
  dialog.installEventFilter(&counter);
  // The process's first paint loads fonts and styles, which the main window has done long
  // before anyone opens this dialog.
  dialog.show();
  QElapsedTimer warm;
  warm.start();
  while (counter.paints == 0 && warm.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  dialog.hide();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    const int before = counter.paints;
    dialog.init();
    dialog.show();
    QElapsedTimer guard;
    guard.start();
    while (counter.paints == before && guard.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    if (counter.paints == before) state.SkipWithError("the dialog was not painted");
    dialog.hide();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  Singleton::single.configure.setValue("otaServer", "");
  RestoreUsbScanner();
}
BENCHMARK_CAPTURE(AboutOpen, none, UpdateServer::None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(AboutOpen, refused, UpdateServer::Refused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(AboutOpen, unreachable, UpdateServer::Unreachable)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void AboutBuild(benchmark::State& state) {
  About();
  if (!UseDevice(nullptr)) return;
  AboutDialogOptions options;
  options.otaClient = About().ota.get();
  for (auto _ : state) {
    AboutDialog dialog(nullptr, options);
    benchmark::DoNotOptimize(&dialog);
  }
  RestoreUsbScanner();
}
BENCHMARK(AboutBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void UpgradeYesToNotice(benchmark::State& state) {
  AboutEnvironment& about = About();
  testsupport::TestResponse list, image, offerList, offerImage;
  list.contentType = image.contentType = "application/octet-stream";
  list.body = "SIMSCANNER0020A31\n";
  image.body = testsupport::PatternBytes(0, 8 << 20);
  offerList.body = QString(R"({"code":0,"data":{"otaUrl":"%1"}})").arg(about.server.url("/files/sn.cfg")).toUtf8();
  offerImage.body = QString(R"({"code":0,"data":{"otaUrl":"%1"}})").arg(about.server.url("/files/Firmware.img")).toUtf8();
  about.server.setRoute("/files/sn.cfg", {list});
  about.server.setRoute("/files/Firmware.img", {image});
  Singleton::single.configure.setValue("otaServer", about.server.url(""));
  const tzsim::DeviceProfile net = NetworkScanner(5000);
  for (auto _ : state) {
    if (!UseDevice(&net)) {
      state.SkipWithError("the scanner did not start");
      break;
    }
    about.server.setRoute("/api/ota/version/info", {offerList, offerImage, offerList, offerImage});
    ScriptedPrompter prompter;
    QElapsedTimer clock;
    double seconds = -1;
    prompter.answerDialog([&](QDialog& question) {
      clock.start();
      static_cast<QMessageBox&>(question).button(QMessageBox::Yes)->click();
    });
    prompter.answerDialog([&](QDialog& notice) {
      seconds = clock.nsecsElapsed() / 1e9;
      notice.accept();
    });
    AboutDialogOptions options;
    options.prompter = &prompter;
    options.otaClient = about.ota.get();
    AboutDialog dialog(nullptr, options);
    dialog.findChild<QPushButton*>("btnUpdateFirmware")->click();
    if (seconds < 0 || dialog.result() != QDialog::Accepted) {
      state.SkipWithError("the upgrade did not reach its notice");
      break;
    }
    state.SetIterationTime(seconds);
  }
  Singleton::single.configure.setValue("otaServer", "");
  RestoreUsbScanner();
}
BENCHMARK(UpgradeYesToNotice)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
