#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Registry.h"

namespace orl {

// A registry accessor with an open key, as the performance data reader uses it: open a key for
// reading, then read its multi-string values into lists. Works on any Registry (a machine's hive,
// or the name table a performance data source serves). Belongs to one thread.
class TExRegistry {
 public:
  // Reads root, which must outlive the accessor.
  explicit TExRegistry(Registry& root);
  // Reads root and owns it.
  explicit TExRegistry(std::unique_ptr<Registry> root);

  // Opens key (a backslash path) for reading; false, and no key open, when it does not exist or
  // cannot be read.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  // The open key; empty when none is open.
  const std::string& CurrentPath() const { return current_; }

  // Clears list and fills it with the strings of the multi-string value name of the open key, up to
  // the first empty string (which ends such a value). Throws EExRegistryException "Unable read
  // MULTI_SZ value" when no key is open or the value cannot be found or read, and RegistryError
  // "String list expected" when the value is of another kind.
  void ReadMultiSz(const std::string& name, std::vector<std::string>& list);

 private:
  std::unique_ptr<Registry> owned_;
  Registry& root_;
  std::string current_;
  bool open_ = false;
};

}  // namespace orl
