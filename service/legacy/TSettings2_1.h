#pragma once

#include <string>

namespace orl {

// The global settings as the old data file held them, with the defaults of the old format (the web
// port was 1530 then). Passwords are plain text. Lives only while the file is imported.
struct TSettings2_1 {
  std::string SMTP_SERVER;
  std::string SMTP_EMAIL_ADDRESS;
  std::string SMTP_USERNAME;
  std::string SMTP_PASSWORD;
  int SMTP_PORT = 25;
  bool USE_SSL = false;
  std::string SMTP_SERVER2;
  std::string SMTP_EMAIL_ADDRESS2;
  std::string SMTP_USERNAME2;
  std::string SMTP_PASSWORD2;
  int SMTP_PORT2 = 25;
  bool USE_SSL2 = false;
  std::string DEFAULT_EMAIL;
  std::string DEFAULT_NET_SEND;
  std::string DEFAULT_LOG_ON_AS;
  std::string DEFAULT_LOG_ON_AS_PASSWORD;
  int HTTP_PORT = 1530;
  int CURRENT_FILE_VERSION = 1;
  bool REFRESH_BROWSER = false;
  bool HIDE_ADDRESS_COLUMN = false;
  bool HIDE_TEST_TYPE_COLUMN = false;
  bool HIDE_LAST_TESTED_COLUMN = false;
  bool SERVICE_STATUS = true;
  std::string SERVER_USERNAME;
  std::string SERVER_PASSWORD;
};

}  // namespace orl
