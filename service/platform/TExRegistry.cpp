/*
 * Keeps the path of one open key and reads multi-string values below it from the underlying
 * Registry. OpenKeyReadOnly must succeed before ReadMultiSz, which turns registry failures into
 * EExRegistryException with an errno-style code.
 */
#include "service/platform/TExRegistry.h"

#include <cerrno>

#include "service/platform/EExRegistryException.h"

namespace orl {
namespace {
constexpr const char* kUnableRead = "Unable read MULTI_SZ value";
}

TExRegistry::TExRegistry(Registry& root) : root_(root) {}

// Relies on owned_ being declared before root_: members initialise in that order, so root_ binds
// to the object already owned.
TExRegistry::TExRegistry(std::unique_ptr<Registry> root) : owned_(std::move(root)), root_(*owned_) {}

bool TExRegistry::OpenKeyReadOnly(const std::string& key) {
  CloseKey();
  try {
    if (!root_.KeyExists(key)) return false;
  } catch (const RegistryError&) {
    return false;
  }
  current_ = key;
  open_ = true;
  return true;
}

void TExRegistry::CloseKey() {
  current_.clear();
  open_ = false;
}

void TExRegistry::ReadMultiSz(const std::string& name, std::vector<std::string>& list) {
  list.clear();
  if (!open_) throw EExRegistryException(ENOENT, kUnableRead);
  std::optional<RegistryKind> kind;
  try {
    kind = root_.ValueKind(current_, name);
  } catch (const RegistryError&) {
    throw EExRegistryException(EIO, kUnableRead);
  }
  if (!kind) throw EExRegistryException(ENOENT, kUnableRead);
  // Thrown outside the try blocks, so a wrong kind reaches the caller as RegistryError, distinct
  // from a failed read.
  if (*kind != RegistryKind::MultiString) throw RegistryError("String list expected");
  std::vector<std::string> values;
  try {
    values = root_.ReadMultiString(current_, name);
  } catch (const RegistryError&) {
    throw EExRegistryException(EIO, kUnableRead);
  }
  for (auto& v : values) {
    // The strings "a", "", "b" yield only "a".
    if (v.empty()) break;
    list.push_back(std::move(v));
  }
}

}  // namespace orl
