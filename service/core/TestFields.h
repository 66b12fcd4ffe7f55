#pragma once

#include <cstdint>
#include <string>

#include "service/core/TestCertificate.h"

namespace orl {

// The persistent fields of a test or folder, named after the columns of table TEST (the last two after
// those of TEST_CERTIFICATE, a table of its own beside TEST). A plain value: TServerConnection hands
// out copies and applies changes under its own lock.
struct TestFields {
  std::string GUID;
  std::string PARENT_GUID;
  std::string DEPENDANT_GUID;
  std::string NAME;
  std::string ADDRESS;
  int PORT = 0;
  bool USE_SSL = false;
  bool USE_AUTHENTICATION = false;
  int COMM_TYPE = 0;  // test kind 0..20, -1 for a folder
  int FAILCON = 0;
  std::string EVENT_LOG_TYPE;
  std::string USERNAME;
  std::string PASSWORD;  // plain text in memory
  int STATUS = 0;
  int PREVIOUS_STATUS = 0;
  int INTERVAL = 0;
  int INTERVAL_SECONDS = 0;
  int TESTS_SINCE_CHANGE = 0;
  int TOTAL_TESTS = 0;
  int TOTAL_SUCCESSFUL_TESTS = 0;
  std::string SERVICE_NAME;
  std::string LAST_ERROR;
  std::string PERF_OBJECT;
  std::string PERF_INSTANCE;
  std::string PERF_COUNTER;
  int PING_TIMEOUT = 0;
  std::string FAILCON_TEXT_VALUE;
  double FAILCON_VALUE = 0;
  double RESULT_VALUE = 0;
  double LAST_TESTED = 0;
  double MONITORING_STARTED = 0;
  bool ACTIVE = false;
  // HTTP over TLS: check the server's certificate and name against the system's trusted authorities.
  bool VERIFY_CERTIFICATE = false;
  // The server certificate the last HTTPS run saw (written by the runner).
  TestCertificate CERTIFICATE;

  bool IsFolder() const { return COMM_TYPE == -1; }
  // The test interval in seconds, in 64 bits: INTERVAL * 60 overflows an int for large form values.
  std::int64_t IntervalSeconds() const { return std::int64_t{INTERVAL} * 60 + INTERVAL_SECONDS; }
  // Starts the statistics anew as of now: counters at 1, state passed, no action pending (1000 runs).
  void ResetStatistics(double now) {
    RESULT_VALUE = 0;
    TOTAL_TESTS = 1;
    TOTAL_SUCCESSFUL_TESTS = 1;
    MONITORING_STARTED = now;
    LAST_TESTED = 0;
    STATUS = 0;
    PREVIOUS_STATUS = 0;
    TESTS_SINCE_CHANGE = 1000;
  }
};

}  // namespace orl
