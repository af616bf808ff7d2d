// Update downloads and queries on the loopback HTTPS server.
//   Download/*: a 256 MB file through DownloadManager and through libcurl in the same process;
//     counters: throughput (bytes_per_second) and the peak resident-set growth during the
//     transfer (rss_growth_mb).
//   Resume: the connection is cut at 50 %; extra_bytes = bytes sent by both requests together
//     minus the file size; identical = 1 when the result matches the served file.
//   PostRoundTrip: one HttpClient::post with a fresh TLS connection, as every update query does;
//     OtaQuery: one application query through OtaClient; PostRoundTripPlain: post without TLS.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/DownloadManager.h"
#include "support/HttpClient.h"
#include "support/OtaClient.h"
#include "support/testsupport/TestHttpServer.h"

using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// 256 << 20 is 268,435,456 bytes (256 MiB); SetBytesProcessed uses it to turn each iteration into
// throughput.
constexpr qint64 kBigSize = 256ll << 20;

// Returns the number after "key:" in /proc/self/status, in kB; e.g. "VmRSS:   261120 kB" gives
// 261120, since stol skips the spaces and stops at " kB". Returns 0 when no line has the key.
long ReadStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

// Resets the kernel's peak-RSS mark so that VmHWM measures from here.
long StartPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
  // The current RSS in kB is the baseline; growth is later VmHWM minus this value.
  return ReadStatusKb("VmRSS");
}

// Reads the file in 8 MiB chunks and compares each with PatternBytes at the same offset, so the
// check never holds the whole file; 256 MiB takes 32 reads. An unopenable file or a wrong size
// fails at once.
bool SameAsServed(const QString& path, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || f.size() != size) return false;
  constexpr qint64 kChunk = 8 << 20;
  for (qint64 at = 0; at < size; at += kChunk) {
    const qint64 n = std::min(kChunk, size - at);
    if (f.read(n) != testsupport::PatternBytes(at, n)) return false;
  }
  return true;
}

TestHttpServer& Server() {
  // Built on first use and never destroyed, so the download, post and OTA benchmarks share one TLS
  // server, its two routes and the trust setting.
  static TestHttpServer* server = [] {
    auto* s = new TestHttpServer(true);
    TestResponse big;
    big.contentType = "application/octet-stream";
    big.patternSize = kBigSize;
    s->setRoute("/big", {big});
    TestResponse json;
    // BM_OtaQuery expects version() to report this name as "1.0.0.0102", newer than the
    // "1.0.0.0101" it claims to run.
    json.body = R"({"code":0,"data":{"otaUrl":"","versionName":"v1.0.0.0102"}})";
    s->setRoute("/api/ota/version/info", {json});
    // Makes HttpClient's TLS connections accept the test server's certificate.
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    return s;
  }();
  return *server;
}

void BM_Download_DownloadManager(benchmark::State& state) {
  TestHttpServer& server = Server();
  QTemporaryDir dir;
  const QString target = dir.filePath("OrvaneSetup.exe");
  double growthMb = 0;
  bool identical = true;
  for (auto _ : state) {
    // Each iteration starts with no target file.
    QFile::remove(target);
    const long before = StartPeakRss();
    DownloadManager downloader;
    if (!downloader.download(QUrl(server.url("/big")), target))
      state.SkipWithError("download failed");
    // kB to MB, keeping the worst iteration: VmHWM 522240 against a baseline of 261120 gives 255
    // MB.
    growthMb = std::max(growthMb, (ReadStatusKb("VmHWM") - before) / 1024.0);
    // The verification read stays out of the timed transfer.
    state.PauseTiming();
    identical = identical && SameAsServed(target, kBigSize);
    state.ResumeTiming();
  }
  // Three iterations count 768 MiB, which yields bytes_per_second.
  state.SetBytesProcessed(state.iterations() * kBigSize);
  state.counters["rss_growth_mb"] = growthMb;
  state.counters["identical"] = identical;
}

// libcurl expects the number of bytes consumed; fwrite returns whole items, hence the
// multiplication. Any shorter count makes curl_easy_perform fail with a write error.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void BM_Download_Curl(benchmark::State& state) {
  TestHttpServer& server = Server();
  QTemporaryDir dir;
  const std::string target = dir.filePath("curl.bin").toStdString();
  const std::string url = server.url("/big").toStdString();
  // curl verifies the server against this CA file.
  const std::string ca = std::string(ORVANE_TLS_DIR) + "/ca.pem";
  double growthMb = 0;
  for (auto _ : state) {
    const long before = StartPeakRss();
    FILE* out = std::fopen(target.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode rc = curl_easy_perform(curl);
    // The handle is cleaned up before the file is closed, so no write callback can reach a closed
    // FILE.
    curl_easy_cleanup(curl);
    std::fclose(out);
    if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
    growthMb = std::max(growthMb, (ReadStatusKb("VmHWM") - before) / 1024.0);
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
  state.counters["rss_growth_mb"] = growthMb;
}

void BM_Resume(benchmark::State& state) {
  // A private server, because the routes are replaced on every iteration.
  TestHttpServer server(true);
  HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
  const qint64 size = 64ll << 20;
  TestResponse cut;
  cut.patternSize = size;
  // The first response stops after 32 MiB of the 64 MiB and closes the connection; rest is the
  // same body sent whole.
  cut.cutAfter = size / 2;
  cut.closeAtCut = true;
  TestResponse rest = cut;
  rest.cutAfter = -1;
  QTemporaryDir dir;
  const QString target = dir.filePath("Firmware.img");
  qint64 extra = 0;
  bool identical = true;
  for (auto _ : state) {
    QFile::remove(target);
    // Re-set on every iteration so the next request meets the cut response again, followed by
    // rest.
    server.setRoute("/f", {cut, rest});
    const qint64 sentBefore = server.bodyBytesSent();
    DownloadLimits limits;
    limits.backoffMs = 1;  // measure the transfer, not the product's one-second pause
    DownloadManager downloader(nullptr, nullptr, limits);
    if (!downloader.download(QUrl(server.url("/f")), target))
      state.SkipWithError("download failed");
    // If the resume asks only for the missing half, 32 + 32 - 64 gives 0. If it restarts, 32 + 64
    // - 64 gives 32 MiB.
    extra = std::max(extra, server.bodyBytesSent() - sentBefore - size);
    state.PauseTiming();
    identical = identical && SameAsServed(target, size);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["extra_bytes"] = double(extra);
  state.counters["identical"] = identical;
}

void BM_PostRoundTrip(benchmark::State& state) {
  TestHttpServer& server = Server();
  const QString url = server.url("/api/ota/version/info");
  for (auto _ : state) {
    // An empty reply counts as failure.
    if (HttpClient::post(url, "{}", false).isEmpty()) state.SkipWithError("no answer");
  }
}

// One application query through the update client (body, post, reply parsing, offer check).
void BM_OtaQuery(benchmark::State& state) {
  TestHttpServer& server = Server();
  OtaEnvironment env;
  const QString base = server.url("");
  // Points the client at the test server and reports version 1.0.0.0101; any other setting gets
  // its default.
  env.getValue = [base](const QString& name, const QString& def) {
    return name == "otaServer" ? base : name == "appVersion" ? QString("1.0.0.0101") : def;
  };
  OtaClient client(env);
  for (auto _ : state) {
    client.checkVersion();
    if (client.version() != "1.0.0.0102") state.SkipWithError("no answer");
  }
}

// The same over plain HTTP: what the TLS handshake adds.
void BM_PostRoundTripPlain(benchmark::State& state) {
  // Static, so the plain server outlives each run; the route is set again on every call.
  static TestHttpServer plain(false);
  TestResponse json;
  json.body = "{}";
  plain.setRoute("/q", {json});
  for (auto _ : state) {
    if (HttpClient::post(plain.url("/q"), "{}", false).isEmpty()) state.SkipWithError("no answer");
  }
}

}  // namespace

// The 256 MiB transfers run three times each; UseRealTime reports wall-clock time.
BENCHMARK(BM_Download_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Resume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PostRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OtaQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostRoundTripPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  testsupport::EnsureCoreApplication();
  // Debug messages are dropped and the rest go to stderr, keeping the benchmark table readable.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
  });
  // curl's global state is set up before any benchmark creates a handle and released after all of
  // them have run.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  curl_global_cleanup();
  return 0;
}
