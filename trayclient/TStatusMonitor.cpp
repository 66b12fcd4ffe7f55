#include "trayclient/TStatusMonitor.h"

#include <algorithm>
#include <limits>

namespace orl::client {
namespace {

// Splits text into lines at CR LF, CR or LF; a line break at the very end opens no further line.
std::vector<QString> SplitLines(const QString& text) {
  std::vector<QString> lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar ch = text.at(i);
    if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
      lines.push_back(text.mid(start, i - start));
      if (ch == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < n) lines.push_back(text.mid(start));
  return lines;
}

bool IsBad(const TConnectionStatus& e) { return e.Status == 2 && (e.PreviousStatus == 0 || e.PreviousStatus == 1); }
bool IsMedium(const TConnectionStatus& e) { return e.Status == 1 && (e.PreviousStatus == 0 || e.PreviousStatus == 2); }
bool IsGood(const TConnectionStatus& e) { return e.Status == 0 && (e.PreviousStatus == 1 || e.PreviousStatus == 2); }

}  // namespace

int TStatusMonitor::ParseCode(const QString& text) {
  // A decimal integer with an optional sign and nothing else.
  if (text.isEmpty()) return -1;
  qsizetype i = (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')) ? 1 : 0;
  if (i == text.size()) return -1;
  for (qsizetype k = i; k < text.size(); ++k)
    if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9')) return -1;
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? value : -1;
}

void TStatusMonitor::UpdateConnectionStatus(const QString& g, int c) {
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const TConnectionStatus& e) { return e.GUID == g; });
  if (it != list_.end()) {
    it->PreviousStatus = it->Status;
    it->Status = c;
    it->PollMark = pollMark_;
    return;
  }
  // A test seen for the first time counts as unchanged, except in the first feed read: what fails
  // then is reported as if it had just failed, so a client started during an outage alerts once.
  const int previous = !listSeen_ && c >= 1 ? 0 : c;
  list_.push_back(TConnectionStatus{g, c, previous, pollMark_});
}

PollOutcome TStatusMonitor::DoActions(const QString& b, const TClientSettings& s) {
  PollOutcome out;
  pollMark_ = !pollMark_;
  if (b == QStringLiteral("no items\r\n")) {
    out.trayState = -2;
    return out;
  }
  if (b == QStringLiteral("Not Monitoring").toLower() + QStringLiteral("\r\n")) {
    out.trayState = -1;
    return out;
  }
  for (const QString& line : SplitLines(b)) {
    const qsizetype comma = line.indexOf(QLatin1Char(','));
    if (comma < 0)
      UpdateConnectionStatus(QString(), ParseCode(line));
    else
      UpdateConnectionStatus(line.left(comma), ParseCode(line.mid(comma + 1)));
  }
  listSeen_ = true;
  // Tests missing from this answer are forgotten first, so that a transition seen at an earlier poll is
  // not found again in an entry this answer did not update.
  list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const TConnectionStatus& e) { return e.PollMark != pollMark_; }),
              list_.end());
  for (const TConnectionStatus& e : list_) {
    out.bad = out.bad || IsBad(e);
    out.medium = out.medium || IsMedium(e);
    out.good = out.good || IsGood(e);
  }
  int m = -1;
  for (const TConnectionStatus& e : list_) m = std::max(m, e.Status);

  const bool alertBad = out.bad && s.ClientNotifyBad;
  const bool alertMedium = out.medium && s.ClientNotifyMedium;
  const bool alertGood = out.good && s.ClientNotifyGood;
  // The repeat choice of a kind belongs to its notify box: a kind that does not alert does not repeat.
  if (out.bad || out.medium || out.good) {
    alarmActive_ = (alertBad && s.RepeatNotifyBad) || (alertMedium && s.RepeatNotifyMedium) || (alertGood && s.RepeatNotifyGood);
  }
  const bool repeating = alarmActive_ && (s.RepeatNotifyBad || s.RepeatNotifyMedium || s.RepeatNotifyGood);
  out.playSound = s.ClientNotifySound && (alertBad || alertMedium || alertGood || repeating);
  out.openBrowser = s.ClientNotifyBrowser && (alertBad || alertMedium || alertGood);
  // A server may send any code that fits an int; the largest must not wrap round to a negative state.
  out.trayState = m == std::numeric_limits<int>::max() ? m : m + 1;
  return out;
}

}  // namespace orl::client
