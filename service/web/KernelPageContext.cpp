/*
 * Passes each page call straight on to the kernel and holds no state beyond the reference to it.
 * Calls that return a reference or a pointer hand out what the kernel gave, so such results must
 * not be used after the kernel is gone. Locking, where it is needed, is left to the kernel and the
 * objects it returns.
 */
#include "service/web/KernelPageContext.h"

#include "service/engine/TVTKernel.h"

namespace orl {

TestList& KernelPageContext::Tests() { return kernel_.Tests(); }
TDBServer& KernelPageContext::Database() { return kernel_.Database(); }
// Returned by value: a page that must show one consistent set of settings calls this once and
// reads on from that copy.
TSettings KernelPageContext::Settings() const { return kernel_.Settings(); }
bool KernelPageContext::MonitoringOn() const { return kernel_.MonitoringOn(); }
void KernelPageContext::ChangeSettings(const std::function<void(TSettings&)>& change) { kernel_.ChangeSettings(change); }
TSettings KernelPageContext::ReloadSettings() { return kernel_.ReloadSettings(); }
Registry& KernelPageContext::MachineRegistry() { return kernel_.MachineRegistry(); }
void KernelPageContext::CheckNow(bool all, const std::string& guid) { kernel_.CheckNow(all, guid); }
void KernelPageContext::ClearAllHistory() { kernel_.ClearAllHistory(); }
TestRunServices* KernelPageContext::RunServices() { return kernel_.RunServices(); }
const MachineLists& KernelPageContext::Lists() const { return kernel_.Lists(); }
ServiceManager* KernelPageContext::Services() { return kernel_.Services(); }
std::vector<WorkerInfo> KernelPageContext::WorkerSnapshot() const { return kernel_.WorkerSnapshot(); }
const SkippedRuns& KernelPageContext::SkippedDueRuns() const { return kernel_.SkippedDueRuns(); }
TUtilityThread* KernelPageContext::SweeperThread() { return kernel_.SweeperThread(); }
TUtilityThread* KernelPageContext::CheckThread() { return kernel_.CheckThread(); }
TUtilityThread* KernelPageContext::BackupThread() { return kernel_.BackupThread(); }
const RunFigures* KernelPageContext::Runs() const { return kernel_.Figures(); }
std::size_t KernelPageContext::MainQueueLength() const { return kernel_.MainQueueLength(); }
HttpStatusCounts::Totals KernelPageContext::HttpAnswerCounts() const { return kernel_.HttpAnswerCounts(); }
std::optional<ProcessFigures> KernelPageContext::ProcessFiguresNow() const { return kernel_.ProcessFiguresNow(); }
const Clock& KernelPageContext::GetClock() const { return kernel_.GetClock(); }
const std::string& KernelPageContext::TemplateFolder() const { return kernel_.TemplateFolder(); }
std::string KernelPageContext::GetMimeType(const std::string& name) const { return kernel_.GetMimeType(name); }
// The place carries a pointer to the kernel's clock, not a clock of its own, so it must not be
// kept beyond the kernel's life.
ChartPlace KernelPageContext::Charts() const { return ChartPlace{kernel_.TemplateFolder(), &kernel_.GetClock()}; }

int KernelPageContext::PortSettingAtStart() const { return kernel_.HttpPortSettingAtStart(); }

// The address of a reference, so this context gives no null here, although the pointer type allows
// one.
MaintenanceCalendar* KernelPageContext::Maintenance() const { return &kernel_.Maintenance(); }

}  // namespace orl
