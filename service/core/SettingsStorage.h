#pragma once

#include <string>

#include "service/core/TSettings.h"

namespace orl {

class Registry;
class PasswordScrambler;

// Reads and writes the settings as the values of the settings key of the machine hive, in their
// fixed order and kinds (booleans as integers 0/1, BackupTime as an 8-byte binary date-time,
// passwords scrambled). Holds references only; any thread may call it.
class SettingsStorage {
 public:
  SettingsStorage(Registry& registry, const PasswordScrambler& scrambler, std::string programFolder);

  // Creates the key when missing and reads every value into the field of its name, or the default
  // when the value is missing. Throws RegistryError for a value of the wrong kind and
  // ConversionError for a scrambled value that does not unscramble.
  void ReadSettings(TSettings& settings) const;

  // Creates the key when missing and writes every value in one step. One trailing "/" or "\" is
  // first removed from BackupLocation, in the record too. Throws RegistryError; on failure the
  // stored values stay as they were.
  void WriteSettings(TSettings& settings) const;

 private:
  Registry& registry_;
  const PasswordScrambler& scrambler_;
  std::string programFolder_;
};

}  // namespace orl
