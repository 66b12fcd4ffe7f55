/*
 * Packs the service's tables one after another while reporting to a view. Run stops a running
 * service, opens its own engine on the database folder, and gives each table file to the packer.
 * Problems inside that part become exceptions, are caught in one place and end as a single failure
 * text, which decides both the final message and the return value. The restart comes after the
 * catch, so success and failure both reach it.
 */
#include "controller/DatabaseCompaction.h"

#include "common/DatabaseError.h"
#include "common/TDBServer.h"
#include "controller/ControllerTexts.h"

namespace orl {

DatabaseCompaction::DatabaseCompaction(ServiceControl& service, const TablePacker& packer, const Clock& clock,
                                       std::string databaseFolder)
    : service_(service), packer_(packer), clock_(clock), databaseFolder_(std::move(databaseFolder)) {}

const std::vector<std::string>& DatabaseCompaction::TableOrder() {
  static const std::vector<std::string> kOrder = {"ACTION", "TEST", "TEST_EVENT", "TEST_DATA"};
  return kOrder;
}

std::string DatabaseCompaction::ProgressText(const std::string& table) {
  return std::string(sc::kPackingPrefix) + table + sc::kPackingSuffix;
}

bool DatabaseCompaction::Run(CompactionView& view) {
  // The tables need the service stopped; whatever happens below, a service that ran runs again.
  const bool wasRunning = service_.GetServiceStatus() == ServiceControl::kRunning;
  if (wasRunning) {
    const std::string message = service_.StopService();
    if (!message.empty()) view.ShowError(message, "");
  }

  std::string failure;
  try {
    TDBServer engine(databaseFolder_, clock_);
    std::string problems;
    // Start returns its problems as lines; they are joined with line breaks into one error detail.
    for (const auto& line : engine.Start()) problems += (problems.empty() ? "" : "\n") + line;
    if (!problems.empty()) throw DatabaseError(problems);
    view.OpenProgress();
    for (const auto& table : TableOrder()) {
      view.BeginTable(ProgressText(table));
      engine.CloseConnections();  // a pack needs the file closed by every connection
      // An empty result means success; any text stops the loop, leaving later tables unpacked.
      const std::string error = packer_.Pack(engine.TableFile(table), [&view](int percent) {
        view.SetProgress(percent);
        return true;
      });
      if (!error.empty()) throw DatabaseError(error);
    }
    view.CloseProgress();
    engine.Shutdown();
  } catch (const std::exception& e) {
    // Also reached when the engine reports problems before OpenProgress, which is why closing an
    // unopened dialog must be harmless.
    view.CloseProgress();
    failure = e.what();
    // An empty text would count as success below, so an exception without a message gets one.
    if (failure.empty()) failure = "unknown error";
  }

  // The engine is local to the try block and therefore already destroyed when the service starts
  // again.
  if (wasRunning) {
    const std::string message = service_.StartService();
    if (!message.empty()) view.ShowError(message, "");
  }
  if (!failure.empty()) view.ShowError(sc::kCompactFailed, failure);
  return failure.empty();
}

}  // namespace orl
