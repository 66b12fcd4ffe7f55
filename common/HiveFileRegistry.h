#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Registry.h"

namespace orl {

// A registry hive kept in one human-editable text file in the registry export format:
//   Windows Registry Editor Version 5.00
//   [HKEY_LOCAL_MACHINE\Software\Maker\Product]
//   "Name"="text"   "Count"=dword:0000001d   "When"=hex:00,01   "List"=hex(7):41,00,00,00,00,00
// Writes go to a temporary file that is synced and renamed over the hive, under an advisory lock
// on "<file>.lock"; the file is read again whenever it changed on disk. A malformed file is never
// overwritten: every operation fails with its line number until it is mended. A file deleted while the
// program runs is read as the image last read or written, and the next write writes that image whole. Only a regular file of
// at most kMaxFileBytes is read; anything else (a FIFO, a device, a link to one) is an error that says so.
class HiveFileRegistry final : public Registry {
 public:
  // A larger hive file is refused (no settings file comes near it).
  static constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;

  // rootName is the hive's root as written in key lines ("HKEY_LOCAL_MACHINE"); the file need not exist.
  HiveFileRegistry(std::string filePath, std::string rootName);

  // The hive file of the local machine: $ORL_REGISTRY_DIR when set, else programFolder + "registry/".
  static std::string MachineHivePath(const std::string& programFolder);

  bool KeyExists(const std::string& key) override;
  void CreateKey(const std::string& key) override;
  bool ValueExists(const std::string& key, const std::string& name) override;
  std::optional<RegistryKind> ValueKind(const std::string& key, const std::string& name) override;
  std::string ReadString(const std::string& key, const std::string& name) override;
  std::int32_t ReadInteger(const std::string& key, const std::string& name) override;
  std::vector<std::uint8_t> ReadBinary(const std::string& key, const std::string& name) override;
  std::vector<std::string> ReadMultiString(const std::string& key, const std::string& name) override;
  void WriteString(const std::string& key, const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& key, const std::string& name, std::int32_t value) override;
  void WriteBinary(const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value) override;
  void WriteMultiString(const std::string& key, const std::string& name,
                        const std::vector<std::string>& value) override;
  void WriteValues(const std::string& key, const std::vector<RegistryValue>& values) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  std::vector<std::string> SubKeyNames(const std::string& key) override;
  std::vector<std::string> ValueNames(const std::string& key) override;

  const std::string& FilePath() const { return path_; }

 private:
  using Value = RegistryValue;
  struct Key {
    std::string path;  // as first written
    std::vector<Value> values;
  };
  using Hive = std::map<std::string, Key>;  // by lower-case path

  class FileLock;
  void RefreshLocked();  // mu_ held; re-reads the file when it changed
  Hive Parse(const std::string& text) const;
  std::string Serialize(const Hive& hive) const;
  void SaveLocked(const Hive& hive);
  const Value& FindValue(const std::string& key, const std::string& name, RegistryKind kind);
  void Write(const std::string& key, std::vector<Value> values);
  static std::string Normalize(const std::string& key);

  std::string path_;
  std::string root_;
  std::mutex mu_;
  Hive hive_;
  bool loaded_ = false;
  struct stat seen_ {};
  bool seenExists_ = false;
};

}  // namespace orl
