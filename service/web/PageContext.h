#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/charts/ChartImage.h"
#include "service/core/TSettings.h"
#include "service/engine/WorkerInfo.h"
#include "service/http/HttpStatusCounts.h"
#include "service/platform/ProcessFigures.h"

namespace orl {

class Clock;
class MaintenanceCalendar;
class Registry;
class RunFigures;
class ServiceManager;
class SkippedRuns;
class TDBServer;
class TestList;
class TestRunServices;
class TUtilityThread;
struct MachineLists;

// What the pages of the web interface use of the running service: the tests with their actions, the
// settings, the services that run tests and read the machine's lists, the clock and the places of
// templates and chart images. Implemented over the kernel by KernelPageContext; page tests may use a
// fake. Every member may be called from any request thread.
class PageContext {
 public:
  virtual ~PageContext() = default;

  // The test list (tests, folders and their actions), shared with the workers.
  virtual TestList& Tests() = 0;
  // The database engine that new test records are stored through.
  virtual TDBServer& Database() = 0;

  // A copy of the working settings.
  virtual TSettings Settings() const = 0;
  // Whether monitoring is on (ServiceStatus), read without the settings' lock.
  virtual bool MonitoringOn() const = 0;
  // Applies change to the working settings and stores them at once. Throws RegistryError when
  // storing fails; the settings then stay as they were.
  virtual void ChangeSettings(const std::function<void(TSettings&)>& change) = 0;
  // Reads the stored settings anew into the working copy and returns them. Throws when they cannot
  // be read.
  virtual TSettings ReloadSettings() = 0;
  // The machine's registry, for the values beside the settings (the client's port).
  virtual Registry& MachineRegistry() = 0;

  // Hands the test with that GUID (or with all set every active test) to the workers now; folders,
  // inactive and running tests are left out, and with monitoring off nothing starts. Returns once the
  // tests are handed over, not when they have run; may wait while all workers are busy.
  virtual void CheckNow(bool all, const std::string& guid) = 0;
  // Empties the history tables (events and values); failures are ignored.
  virtual void ClearAllHistory() = 0;
  // The runner, actions and account switch for a run on the request's thread; null without them.
  virtual TestRunServices* RunServices() = 0;
  // The lists the pickers read (members may be null).
  virtual const MachineLists& Lists() const = 0;
  // The machine's service manager; null when there is none.
  virtual ServiceManager* Services() = 0;

  // For the thread-information page: the workers in pool order, the due runs that found no worker
  // and the utility threads (each null before the start or after the stop).
  virtual std::vector<WorkerInfo> WorkerSnapshot() const = 0;
  virtual const SkippedRuns& SkippedDueRuns() const = 0;
  virtual TUtilityThread* SweeperThread() = 0;
  virtual TUtilityThread* CheckThread() = 0;
  virtual TUtilityThread* BackupThread() = 0;

  // For the metrics: the workers' runs per kind and last measured values (null without workers),
  // the operations waiting for the main thread, the web server's answers by status class and the
  // process's own figures (nothing when they cannot be read).
  virtual const RunFigures* Runs() const = 0;
  virtual std::size_t MainQueueLength() const = 0;
  virtual HttpStatusCounts::Totals HttpAnswerCounts() const = 0;
  virtual std::optional<ProcessFigures> ProcessFiguresNow() const = 0;

  // Now.
  virtual const Clock& GetClock() const = 0;
  // The folder of the templates, help pages and plain files.
  virtual const std::string& TemplateFolder() const = 0;
  // Content type for the extension of a file name.
  virtual std::string GetMimeType(const std::string& name) const = 0;
  // Where chart images are written and the clock they take now from.
  virtual ChartPlace Charts() const = 0;
  // The port setting the web interface was started with (the stored setting may name another until a
  // restart; a trial run on a port the system picked still reports the setting).
  virtual int PortSettingAtStart() const = 0;
  // The maintenance windows in memory, to ask and to reload after a change; null: none are kept
  // (every test reads as outside maintenance).
  virtual MaintenanceCalendar* Maintenance() const { return nullptr; }
};

}  // namespace orl
