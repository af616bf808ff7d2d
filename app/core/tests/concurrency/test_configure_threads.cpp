/*
 * Checks that three threads reading Configure see only whole values while the main thread reloads
 * the file and rewrites "zmax" 40 times.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/core/Configure.h"
#include "app/core/tests/AppTestSupport.h"

namespace {

// Frame, SDK and update threads read while the user-interface thread reloads and writes.
TEST(ConfigureThreads, ReadersDuringInitAndSetValueSeeWholeValues) {
  app_testing::TempHome home;
  QByteArray xml = "<config>";
  for (int i = 0; i < 60; ++i) xml += QString("<k%1>v%1</k%1>").arg(i).toUtf8();
  xml += "<zmax>400</zmax></config>";
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), xml));
  Configure store;
  store.init();

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const QString v = store.getValue("zmax", "400");
        // The default is 400 too, so a missing key also passes; only a value other than 400 or 500
        // counts as bad.
        if (v != "400" && v != "500") bad.fetch_add(1);
        // k7 is never written, so it must keep its file value through every reload.
        const QString k = store.getValue("k7", "v7");
        if (k != "v7") bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    store.init();
    store.setValue("zmax", i % 2 ? "400" : "500");
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
