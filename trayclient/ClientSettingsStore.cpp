/*
 * Reads and writes the client's options through a QSettings object that lives for one call.
 * Loading turns the stored values into fields and writes the default back where a name is missing,
 * so that a first load leaves a complete, editable set; writing stores a single value and syncs at
 * once. The only state kept between calls is the path, which chooses between the user's own
 * settings and an INI file.
 */
#include "trayclient/ClientSettingsStore.h"

#include <QSettings>
#include <memory>

namespace orl::client {
namespace {

constexpr const char* kOrganisation = "YAR Software, Inc.";
constexpr const char* kApplication = "Orbeline";

std::unique_ptr<QSettings> Open(const QString& path) {
  if (path.isEmpty())
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Tests contains() instead of passing the fallback to value(), because a missing name is also to
// be written. A value that is present goes through QVariant's conversion, where the texts "0" and
// "false" give false.
bool ReadBool(QSettings& s, const char* name, bool fallback) {
  if (!s.contains(name)) {
    s.setValue(name, fallback);
    return fallback;
  }
  return s.value(name).toBool();
}

}  // namespace

ClientSettingsStore::ClientSettingsStore() = default;

ClientSettingsStore::ClientSettingsStore(QString path) : path_(std::move(path)) {}

QString ClientSettingsStore::FileName() const { return Open(path_)->fileName(); }

TClientSettings ClientSettingsStore::Load() const {
  const auto s = Open(path_);
  const TClientSettings d;
  TClientSettings r;
  if (!s->contains(kServerAddress)) s->setValue(kServerAddress, d.ServerAddress);
  r.ServerAddress = s->value(kServerAddress).toString().trimmed();
  // Tested after trimming, so a value made of blanks falls back too; the stored text is left as it
  // is.
  if (r.ServerAddress.isEmpty()) r.ServerAddress = d.ServerAddress;
  if (!s->contains(kClientPort)) s->setValue(kClientPort, d.ClientPort);
  bool ok = false;
  r.ClientPort = s->value(kClientPort).toInt(&ok);
  // toInt() gives 0 for text that is not a number; without this test that 0 would become the port.
  if (!ok) r.ClientPort = d.ClientPort;
  r.ClientNotifyBad = ReadBool(*s, kClientNotifyBad, d.ClientNotifyBad);
  r.RepeatNotifyBad = ReadBool(*s, kRepeatNotifyBad, d.RepeatNotifyBad);
  r.ClientNotifyMedium = ReadBool(*s, kClientNotifyMedium, d.ClientNotifyMedium);
  r.RepeatNotifyMedium = ReadBool(*s, kRepeatNotifyMedium, d.RepeatNotifyMedium);
  r.ClientNotifyGood = ReadBool(*s, kClientNotifyGood, d.ClientNotifyGood);
  r.RepeatNotifyGood = ReadBool(*s, kRepeatNotifyGood, d.RepeatNotifyGood);
  r.ClientNotifySound = ReadBool(*s, kClientNotifySound, d.ClientNotifySound);
  if (!s->contains(kClientNotifySoundFile)) s->setValue(kClientNotifySoundFile, d.ClientNotifySoundFile);
  r.ClientNotifySoundFile = s->value(kClientNotifySoundFile).toString();
  r.ClientNotifyBrowser = ReadBool(*s, kClientNotifyBrowser, d.ClientNotifyBrowser);
  r.UseHttps = ReadBool(*s, kUseHttps, d.UseHttps);
  if (!s->contains(kPinnedFingerprint)) s->setValue(kPinnedFingerprint, d.PinnedFingerprint);
  r.PinnedFingerprint = s->value(kPinnedFingerprint).toString().trimmed();
  s->sync();
  return r;
}

bool ClientSettingsStore::Write(const char* name, const QVariant& value) const {
  const auto s = Open(path_);
  if (qstrcmp(name, kClientNotifySoundFile) == 0 || qstrcmp(name, kServerAddress) == 0)
    s->setValue(name, value.toString().trimmed());
  else
    s->setValue(name, value);
  s->sync();
  // status() can tell of a failed write only after sync() has tried it, hence the order.
  return s->status() == QSettings::NoError;
}

}  // namespace orl::client
