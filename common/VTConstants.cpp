#include "common/VTConstants.h"

namespace orl {
namespace {

struct Kind {
  const char* name;
  std::vector<std::string> failcons;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kKinds = {
      {"Disk Space", {"Volume is less than (in gigs)", "Volume is greater than (in gigs)"}},
      {"Event Log", {"Event log contains"}},
      {"File Exists", {"File Exists", "File does not exist"}},
      {"FTP", {"Cannot contact site", "Cannot successfully log in"}},
      {"HTTP",
       {"Request unsuccessful", "Response contains", "Response does not contain",
        "Response takes longer (in milliseconds) than", "Certificate expires within (days)"}},
      {"NT Service Status", {"Service does not exist", "Service stopped", "Service paused", "Service started"}},
      {"Oracle (TCP)", {"Cannot contact server"}},
      {"Performance Monitor", {"Counter is less than", "Counter is greater than"}},
      {"Ping", {"Cannot contact server"}},
      {"POP3",
       {"Cannot contact server", "Subject in an email contains", "Sender in an email contains",
        "Email count is greater than"}},
      {"SQL Server (TCP)", {"Cannot contact server"}},
      {"SMTP", {"Cannot contact server"}},
      {"TCP", {"Cannot contact address"}},
      {"Telnet", {"Cannot contact address"}},
      {"NNTP", {"Cannot contact news server", "Cannot successfully log in"}},
      {"UDP", {"Cannot contact server"}},
      {"DNS (TCP)", {"Cannot contact DNS server"}},
      {"DNS (UDP)", {"Cannot contact DNS server"}},
      {"DNS Resolve", {"Cannot contact DNS server", "Cannot resolve name"}},
      {"DHCP", {"Cannot contact DHCP server"}},
      {"Terminal Services (TCP)", {"Cannot contact terminal server"}},
  };
  return kKinds;
}

}  // namespace

std::string TestKindName(int kind) {
  if (kind < 0 || kind >= kTestKindCount) return {};
  return Kinds()[static_cast<std::size_t>(kind)].name;
}

const std::vector<std::string>& FailConditionCaptions(int kind) {
  static const std::vector<std::string> kNone;
  if (kind < 0 || kind >= kTestKindCount) return kNone;
  return Kinds()[static_cast<std::size_t>(kind)].failcons;
}

std::string FailConditionCaption(int kind, int failcon) {
  const auto& captions = FailConditionCaptions(kind);
  if (failcon < 0 || static_cast<std::size_t>(failcon) >= captions.size()) return {};
  return captions[static_cast<std::size_t>(failcon)];
}

std::string ActionTypeName(int type) {
  static const char* const kNames[] = {"Send Email",        "Send NET SEND",        "Send HTTP Request",
                                       "Write To Local Log File", "Reboot A Machine", "Restart A Service",
                                       "Run Local Batch File", "Send SMS",     "Webhook (JSON)"};
  if (type < 0 || type >= kActionTypeCount) return {};
  return kNames[type];
}

std::string StateName(int state) {
  switch (state) {
    case 0: return "Available";
    case 1: return "Pending Notification";
    case 2: return "Unavailable";
    case 3: return "Not Monitoring";
    default: return {};
  }
}

bool KindRunsUnderAccount(int kind) { return kind == 0 || kind == 1 || kind == 2 || kind == 5 || kind == 7; }

}  // namespace orl
