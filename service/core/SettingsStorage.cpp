/*
 * Moves the settings between a TSettings record and the values of one hive key. The table kValues
 * pairs each value name with a field, and the type held in its Member selects the conversion;
 * reading and writing both walk that table and visit each entry. A setting is therefore added by
 * one new entry, while a new kind of storage needs a new alternative in Member and a handler in
 * both visits. Passwords pass through the scrambler on the way in and out.
 */
#include "service/core/SettingsStorage.h"

#include <cstring>
#include <variant>
#include <vector>

#include "common/PasswordScrambler.h"
#include "common/Registry.h"
#include "common/VTConstants.h"

namespace orl {
namespace {

// Wraps a string field so that the variant can tell a password from a plain string; without the
// wrapper both would have the same member pointer type and the password would be stored
// unscrambled.
struct Scrambled {
  std::string TSettings::*member;
};
// Marks a double that is stored as binary data holding the bytes of the double itself.
struct DateTimeValue {
  double TSettings::*member;
};
using Member = std::variant<std::string TSettings::*, Scrambled, int TSettings::*, bool TSettings::*, DateTimeValue>;

// One hive value: its name and the field it belongs to. The alternative held by member decides how
// the value is stored.
struct Value {
  const char* name;
  Member member;
};

// The values of the settings key in the order they are read and written.
const Value kValues[] = {
    {"SMTPServer", &TSettings::SMTPServer},
    {"SMTPEmailAddress", &TSettings::SMTPEmailAddress},
    {"SMTPUsername", &TSettings::SMTPUsername},
    {"SMTPPassword", Scrambled{&TSettings::SMTPPassword}},
    {"SMTPPort", &TSettings::SMTPPort},
    {"UseSSL", &TSettings::UseSSL},
    {"SMTPServer2", &TSettings::SMTPServer2},
    {"SMTPEmailAddress2", &TSettings::SMTPEmailAddress2},
    {"SMTPUsername2", &TSettings::SMTPUsername2},
    {"SMTPPassword2", Scrambled{&TSettings::SMTPPassword2}},
    {"SMTPPort2", &TSettings::SMTPPort2},
    {"UseSSL2", &TSettings::UseSSL2},
    {"DefaultEmail", &TSettings::DefaultEmail},
    {"DefaultNetSend", &TSettings::DefaultNetSend},
    {"DefaultSMS", &TSettings::DefaultSMS},
    {"DefaultLogOnAs", &TSettings::DefaultLogOnAs},
    {"DefaultLogOnAsPassword", Scrambled{&TSettings::DefaultLogOnAsPassword}},
    {"HTTPPort", &TSettings::HTTPPort},
    {"CurrentFileVersion", &TSettings::CurrentFileVersion},
    {"RefreshBrowser", &TSettings::RefreshBrowser},
    {"BackupLocation", &TSettings::BackupLocation},
    {"BackupTime", DateTimeValue{&TSettings::BackupTime}},
    {"HideAddressColumn", &TSettings::HideAddressColumn},
    {"HideTestTypeColumn", &TSettings::HideTestTypeColumn},
    {"HideLastTestedColumn", &TSettings::HideLastTestedColumn},
    {"HideAvailabilityColumn", &TSettings::HideAvailabilityColumn},
    {"HideLastValueColumn", &TSettings::HideLastValueColumn},
    {"ServiceStatus", &TSettings::ServiceStatus},
    {"Username", &TSettings::Username},
    {"Password", Scrambled{&TSettings::Password}},
    {"AllowedHosts", &TSettings::AllowedHosts},
    {"MetricsOpen", &TSettings::MetricsOpen},
    {"RawPeriod", &TSettings::RawPeriod},
    {"EventPeriod", &TSettings::EventPeriod},
    {"MainThreadPause", &TSettings::MainThreadPause},
    {"WorkerStartDelay", &TSettings::WorkerStartDelay},
    {"HttpsPort", &TSettings::HttpsPort},
    {"CertificateFile", &TSettings::CertificateFile},
    {"KeyFile", &TSettings::KeyFile},
    {"HttpsOnly", &TSettings::HttpsOnly},
};

// Joins several lambdas into one callable with an overload for each, so that std::visit picks the
// one for the alternative held. An alternative of Member without a matching lambda does not
// compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

SettingsStorage::SettingsStorage(Registry& registry, const PasswordScrambler& scrambler, std::string programFolder)
    : registry_(registry), scrambler_(scrambler), programFolder_(std::move(programFolder)) {}

void SettingsStorage::ReadSettings(TSettings& settings) const {
  registry_.CreateKey(kSettingsKey);
  // A fresh record supplies the defaults, so a missing value resets its field whatever settings
  // held before. Fields are filled one after another: when a value throws, the ones ahead of it in
  // kValues are already replaced.
  TSettings defaults;
  // No separator is inserted: a program folder "/x/" gives "/x/backup".
  defaults.BackupLocation = programFolder_ + "backup";
  for (const auto& v : kValues) {
    const bool exists = registry_.ValueExists(kSettingsKey, v.name);
    std::visit(Overloaded{
                   [&](std::string TSettings::*m) {
                     settings.*m = exists ? registry_.ReadString(kSettingsKey, v.name) : defaults.*m;
                   },
                   [&](Scrambled s) {
                     settings.*s.member = exists ? scrambler_.Unscramble(registry_.ReadString(kSettingsKey, v.name))
                                                 : defaults.*s.member;
                   },
                   [&](int TSettings::*m) {
                     settings.*m = exists ? registry_.ReadInteger(kSettingsKey, v.name) : defaults.*m;
                   },
                   [&](bool TSettings::*m) {
                     // Any integer other than 0 reads as true, though WriteSettings stores just 0
                     // and 1.
                     settings.*m = exists ? registry_.ReadInteger(kSettingsKey, v.name) != 0 : defaults.*m;
                   },
                   [&](DateTimeValue d) {
                     if (!exists) {
                       settings.*d.member = defaults.*d.member;
                       return;
                     }
                     const auto bytes = registry_.ReadBinary(kSettingsKey, v.name);
                     // The size is checked before the copy, since memcpy would read past the end
                     // of a shorter value.
                     if (bytes.size() != sizeof(double))
                       throw RegistryError(std::string("Invalid data size for '") + v.name + "'");
                     double value;
                     std::memcpy(&value, bytes.data(), sizeof value);
                     settings.*d.member = value;
                   },
               },
               v.member);
  }
}

void SettingsStorage::WriteSettings(TSettings& settings) const {
  registry_.CreateKey(kSettingsKey);
  auto& loc = settings.BackupLocation;
  // Takes off a single character at most: "/data/backup/" becomes "/data/backup", and the caller's
  // record shows the same text as the hive.
  if (!loc.empty() && (loc.back() == '/' || loc.back() == '\\')) loc.pop_back();
  // Everything is converted first and handed over together, so an exception while a value is being
  // scrambled comes before any value is written.
  std::vector<RegistryValue> values;
  for (const auto& v : kValues) {
    std::visit(Overloaded{
                   [&](std::string TSettings::*m) { values.push_back(RegistryValue::String(v.name, settings.*m)); },
                   [&](Scrambled s) {
                     values.push_back(RegistryValue::String(v.name, scrambler_.Scramble(settings.*s.member)));
                   },
                   [&](int TSettings::*m) { values.push_back(RegistryValue::Integer(v.name, settings.*m)); },
                   [&](bool TSettings::*m) { values.push_back(RegistryValue::Integer(v.name, settings.*m ? 1 : 0)); },
                   [&](DateTimeValue d) {
                     std::vector<std::uint8_t> bytes(sizeof(double));
                     // The bytes go out in the machine's own order, as ReadSettings copies them
                     // back.
                     std::memcpy(bytes.data(), &(settings.*d.member), sizeof(double));
                     values.push_back(RegistryValue::Binary(v.name, std::move(bytes)));
                   },
               },
               v.member);
  }
  registry_.WriteValues(kSettingsKey, values);  // one step: all values or none
}

}  // namespace orl
