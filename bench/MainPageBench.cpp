// The main status page built end to end in process (template read, sorting, rows, details pane,
// session), over 1,000 tests: in 50 folders with one folder expanded and a test selected, and all at
// the top level. The goal is 5 ms median for the first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/SystemClock.h"
#include "common/TableSchema.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "service/web/KernelPageContext.h"
#include "service/web/MainPage.h"
#include "service/web/WebDispatcher.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace {

// A started kernel in a temporary program folder with the pages of web/vtpages.
class BenchKernel {
 public:
  BenchKernel() {
    folder_ = (std::filesystem::temp_directory_path() / "orl-mainpage-XXXXXX").string();
    if (!mkdtemp(folder_.data())) throw std::runtime_error("cannot create a temporary folder");
    folder_ += "/";
    std::filesystem::copy(std::string(ORL_SOURCE_DIR) + "/web/vtpages", folder_ + "vtpages",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(folder_ + "database");
    std::filesystem::create_directories(folder_ + "registry");
    orl::CreateInstallationTables(folder_ + "database");
    registry_ = std::make_unique<orl::HiveFileRegistry>(folder_ + "registry/HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE");
    mainQueue_.Close();
    orl::KernelEnvironment env;
    env.programFolder = folder_;
    env.registry = registry_.get();
    env.clock = &clock_;
    env.mainQueue = &mainQueue_;
    env.anyFreeHttpPort = true;  // the page is measured in the process; the port only has to be free
    orl::InstallWebInterface(env);
    bool started = false;
    kernel_ = std::make_unique<orl::TVTKernel>(env, started);
    if (!started) throw std::runtime_error(kernel_->StartError());
  }
  ~BenchKernel() {
    kernel_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  orl::TVTKernel& Kernel() { return *kernel_; }

  // Adds a record (not stored: the page reads the list only).
  std::string Add(int i, bool folder, const std::string& parent) {
    auto record = std::make_shared<orl::TServerConnection>(kernel_->Database());
    record->Update([&](orl::TestFields& t) {
      t.GUID = orl::NewGuid();
      t.PARENT_GUID = parent;
      t.NAME = (folder ? "Folder " : "Server test number ") + std::to_string(i);
      t.COMM_TYPE = folder ? -1 : i % 21;
      t.ADDRESS = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      t.ACTIVE = !folder && i % 10 != 0;
      t.STATUS = i % 7 == 0 ? 1 : 0;
      t.TESTS_SINCE_CHANGE = i % 4;
      t.INTERVAL = 5;
      t.LAST_TESTED = i % 5 == 0 ? 0 : orl::EncodeDateTime(2026, 12, 14, 9, i % 60, 0);
      t.MONITORING_STARTED = orl::EncodeDateTime(2026, 12, 1);
      t.LAST_ERROR = "Connection refused - Test.Run: <b>peer text</b>";
    });
    if (!folder) {
      for (int a = 0; a < 2; ++a) {
        auto action = std::make_shared<orl::TTestAction>(&kernel_->Database());
        action->Update([&](orl::ActionFields& f) {
          f.CONDITION = a == 0;
          f.REPEAT_COUNT = 3;
        });
        record->AddAction(action);
      }
    }
    const std::string guid = record->GUID();
    kernel_->Tests().Add(record);
    return guid;
  }

 private:
  std::string folder_;
  orl::SystemClock clock_;
  orl::MainThreadQueue mainQueue_;
  std::unique_ptr<orl::HiveFileRegistry> registry_;
  std::unique_ptr<orl::TVTKernel> kernel_;
};

void RunPage(benchmark::State& state, BenchKernel& bench, const orl::WebRequest::Params& params) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    orl::WebRequest request("GET", "/main", params);
    orl::WebResponse response;
    orl::KernelPageContext context(bench.Kernel());
    orl::MainPage(context, request, response);
    bytes = response.ContentText().size();
    benchmark::DoNotOptimize(response.ContentText().data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

// 1,000 tests in 50 folders; the third folder expanded, one of its tests selected.
void BM_MainPageFolders(benchmark::State& state) {
  BenchKernel bench;
  std::string expanded, selected;
  for (int f = 0; f < 50; ++f) {
    const std::string folder = bench.Add(f, true, "");
    for (int i = 0; i < 20; ++i) {
      const std::string guid = bench.Add(f * 20 + i, false, folder);
      if (f == 2 && i == 7) {
        expanded = folder;
        selected = guid;
      }
    }
  }
  RunPage(state, bench, {{"topitem", expanded}, {"selecteditem", selected}, {"sortby", "1A"}});
}
BENCHMARK(BM_MainPageFolders)->Unit(benchmark::kMillisecond);

// 1,000 tests at the top level, sorted by address, one selected.
void BM_MainPageFlat(benchmark::State& state) {
  BenchKernel bench;
  std::string selected;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = bench.Add(i, false, "");
    if (i == 500) selected = guid;
  }
  RunPage(state, bench, {{"selecteditem", selected}, {"sortby", "2A"}});
}
BENCHMARK(BM_MainPageFlat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
