#pragma once

// Names of the stored test kinds (TEST.COMM_TYPE) and action types (ACTION.TYPE). The values are the
// numbers stored in the tables and must never change.
namespace orl {

enum class TestKind : int {
  kFolder = -1,
  kDiskSpace = 0,
  kEventLog = 1,
  kFileExists = 2,
  kFtp = 3,
  kHttp = 4,
  kServiceStatus = 5,
  kOracleTcp = 6,
  kPerformanceMonitor = 7,
  kPing = 8,
  kPop3 = 9,
  kSqlServerTcp = 10,
  kSmtp = 11,
  kTcp = 12,
  kTelnet = 13,
  kNntp = 14,
  kUdp = 15,
  kDnsTcp = 16,
  kDnsUdp = 17,
  kDnsResolve = 18,
  kDhcp = 19,
  kTerminalServicesTcp = 20,
};

enum class ActionType : int {
  kSendEmail = 0,
  kNetSend = 1,
  kHttpRequest = 2,
  kLocalLogFile = 3,
  kRebootMachine = 4,
  kRestartService = 5,
  kRunBatchFile = 6,
  kSendSms = 7,
  kWebhook = 8,  // JSON POST (or PUT) to a chat tool or push service
};

// The kind of a stored COMM_TYPE value. Any thread.
constexpr TestKind KindOf(int commType) { return static_cast<TestKind>(commType); }

// The stored number of a kind. Any thread.
constexpr int StoredValue(TestKind kind) { return static_cast<int>(kind); }

// The type of a stored ACTION.TYPE value. Any thread.
constexpr ActionType ActionTypeOf(int type) { return static_cast<ActionType>(type); }

// The stored number of an action type. Any thread.
constexpr int StoredValue(ActionType type) { return static_cast<int>(type); }

}  // namespace orl
