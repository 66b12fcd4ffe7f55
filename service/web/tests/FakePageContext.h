#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "common/TDBServer.h"
#include "service/engine/SkippedRuns.h"
#include "service/engine/TestList.h"
#include "service/platform/MachineLists.h"
#include "service/web/PageContext.h"
#include "testsupport/FakeClock.h"

namespace orl::testing {

// A PageContext without a kernel for tests of one page: its own test list, settings, clock, template
// folder and (when given) database engine. Members a test does not set up throw std::logic_error, so
// a page that reaches for more than the test expects fails loudly. One test thread.
class FakePageContext final : public PageContext {
 public:
  FakePageContext(std::string templateFolder, TDBServer* engine = nullptr)
      : templateFolder_(std::move(templateFolder)), engine_(engine) {}

  TestList tests;
  TSettings settings;
  FakeClock clock;
  MachineLists lists;
  std::vector<std::string> checked;  // the GUIDs CheckNow was asked for ("*" for all)
  int historyClears = 0;
  int portSettingAtStart = 1529;
  // What the metrics read of the service.
  const RunFigures* runs = nullptr;
  std::size_t mainQueueLength = 0;
  HttpStatusCounts::Totals answers{};
  std::optional<ProcessFigures> process;

  TestList& Tests() override { return tests; }
  TDBServer& Database() override {
    if (!engine_) throw std::logic_error("no database engine in this fake");
    return *engine_;
  }
  TSettings Settings() const override { return settings; }
  bool MonitoringOn() const override { return settings.ServiceStatus; }
  void ChangeSettings(const std::function<void(TSettings&)>& change) override { change(settings); }
  TSettings ReloadSettings() override { return settings; }
  Registry& MachineRegistry() override { throw std::logic_error("no registry in this fake"); }
  void CheckNow(bool all, const std::string& guid) override { checked.push_back(all ? "*" : guid); }
  void ClearAllHistory() override { ++historyClears; }
  TestRunServices* RunServices() override { return nullptr; }
  const MachineLists& Lists() const override { return lists; }
  ServiceManager* Services() override { return nullptr; }
  std::vector<WorkerInfo> WorkerSnapshot() const override { return {}; }
  const SkippedRuns& SkippedDueRuns() const override { return skipped_; }
  TUtilityThread* SweeperThread() override { return nullptr; }
  TUtilityThread* CheckThread() override { return nullptr; }
  TUtilityThread* BackupThread() override { return nullptr; }
  const RunFigures* Runs() const override { return runs; }
  std::size_t MainQueueLength() const override { return mainQueueLength; }
  HttpStatusCounts::Totals HttpAnswerCounts() const override { return answers; }
  std::optional<ProcessFigures> ProcessFiguresNow() const override { return process; }
  const Clock& GetClock() const override { return clock; }
  const std::string& TemplateFolder() const override { return templateFolder_; }
  std::string GetMimeType(const std::string&) const override { return "application/octet-stream"; }
  ChartPlace Charts() const override { return ChartPlace{templateFolder_, &clock}; }
  int PortSettingAtStart() const override { return portSettingAtStart; }

 private:
  std::string templateFolder_;
  TDBServer* engine_;
  SkippedRuns skipped_{clock};
};

}  // namespace orl::testing
