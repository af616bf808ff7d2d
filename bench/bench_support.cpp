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

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QApplication>
#include <QDir>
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
