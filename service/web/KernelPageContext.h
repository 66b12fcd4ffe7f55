#pragma once

#include "service/web/PageContext.h"

namespace orl {

class TVTKernel;

// The pages' view of the running kernel: every member passes on to the kernel. A reference wrapper,
// cheap to make for each request; the kernel must outlive it. Any thread.
class KernelPageContext final : public PageContext {
 public:
  explicit KernelPageContext(TVTKernel& kernel) : kernel_(kernel) {}

  TestList& Tests() override;
  TDBServer& Database() override;
  TSettings Settings() const override;
  bool MonitoringOn() const override;
  void ChangeSettings(const std::function<void(TSettings&)>& change) override;
  TSettings ReloadSettings() override;
  Registry& MachineRegistry() override;
  void CheckNow(bool all, const std::string& guid) override;
  void ClearAllHistory() override;
  TestRunServices* RunServices() override;
  const MachineLists& Lists() const override;
  ServiceManager* Services() override;
  std::vector<WorkerInfo> WorkerSnapshot() const override;
  const SkippedRuns& SkippedDueRuns() const override;
  TUtilityThread* SweeperThread() override;
  TUtilityThread* CheckThread() override;
  TUtilityThread* BackupThread() override;
  const RunFigures* Runs() const override;
  std::size_t MainQueueLength() const override;
  HttpStatusCounts::Totals HttpAnswerCounts() const override;
  std::optional<ProcessFigures> ProcessFiguresNow() const override;
  const Clock& GetClock() const override;
  const std::string& TemplateFolder() const override;
  std::string GetMimeType(const std::string& name) const override;
  ChartPlace Charts() const override;
  int PortSettingAtStart() const override;
  MaintenanceCalendar* Maintenance() const override;

 private:
  TVTKernel& kernel_;
};

}  // namespace orl
