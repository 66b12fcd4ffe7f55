#pragma once

#include <string>
#include <vector>

#include "common/Clock.h"
#include "controller/CompactionView.h"
#include "controller/ServiceControl.h"
#include "controller/TablePacker.h"

namespace orl {

// Compacts the four table files of the service: stops the service when it runs, packs ACTION, TEST,
// TEST_EVENT and TEST_DATA in that order with the progress dialog, and starts the service again when
// it was running, also after a failure. The calling thread only.
class DatabaseCompaction {
 public:
  DatabaseCompaction(ServiceControl& service, const TablePacker& packer, const Clock& clock,
                     std::string databaseFolder);

  // Runs the whole compaction. Returns true when every table was packed; on failure the view has
  // shown "Compact of database was unsuccessful." with the reason as its detail.
  bool Run(CompactionView& view);

  // The tables in the order they are packed.
  static const std::vector<std::string>& TableOrder();
  // The dialog's label for a table: "Packing", a no-break space, the name and " table...".
  static std::string ProgressText(const std::string& table);

 private:
  ServiceControl& service_;
  const TablePacker& packer_;
  const Clock& clock_;
  std::string databaseFolder_;
};

}  // namespace orl
