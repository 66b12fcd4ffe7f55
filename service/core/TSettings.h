#pragma once

#include <string>

namespace orl {

// The global settings, each field named after its value in the settings key, with the defaults
// that apply when a value is missing. A plain value: the kernel keeps the working copy behind a lock
// and hands out copies.
struct TSettings {
  std::string SMTPServer;
  std::string SMTPEmailAddress;
  std::string SMTPUsername;
  std::string SMTPPassword;
  int SMTPPort = 25;
  bool UseSSL = false;
  std::string SMTPServer2;
  std::string SMTPEmailAddress2;
  std::string SMTPUsername2;
  std::string SMTPPassword2;
  int SMTPPort2 = 25;
  bool UseSSL2 = false;
  std::string DefaultEmail;
  std::string DefaultNetSend;
  std::string DefaultSMS;
  std::string DefaultLogOnAs;
  std::string DefaultLogOnAsPassword;
  int HTTPPort = 1529;
  int CurrentFileVersion = 1;
  bool RefreshBrowser = false;
  std::string BackupLocation;  // default: the program folder + "backup"
  double BackupTime = 0;       // date-time; only hour and minute matter
  bool HideAddressColumn = false;
  bool HideTestTypeColumn = false;
  bool HideLastTestedColumn = false;
  bool HideAvailabilityColumn = false;  // the main page's availability over the last 24 h
  bool HideLastValueColumn = false;     // the main page's last measured value
  bool ServiceStatus = true;  // monitoring is on
  std::string Username;
  std::string Password;
  // Host names the web interface answers once a user name is set (commas or blanks between them);
  // empty: any. Loopback names are always answered.
  std::string AllowedHosts;
  // 1: "/metrics" answers without credentials (for a scraper on a trusted network).
  bool MetricsOpen = false;
  int RawPeriod = 3;
  int EventPeriod = 6;
  // Pauses of the hand-over in milliseconds, 0 by default: after each write on the main thread, and
  // before a woken worker starts its run. 50 and 100 space runs as the old engine did.
  int MainThreadPause = 0;
  int WorkerStartDelay = 0;
  // The web interface over TLS: its port (0: off), the server's certificate and key in PEM (empty:
  // a self-signed pair made in the database folder), and 1 to send browsers from the plain port to it.
  int HttpsPort = 0;
  std::string CertificateFile;
  std::string KeyFile;
  bool HttpsOnly = false;
};

}  // namespace orl
