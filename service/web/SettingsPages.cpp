#include "service/web/SettingsPages.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/Registry.h"
#include "common/TDBServer.h"
#include "common/TestKind.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/engine/TestRunServices.h"
#include "service/probes/ProbeRunner.h"
#include "service/web/FormNumber.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/PasswordField.h"
#include "service/web/RestartPages.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr const char* kTemplates[] = {"settings.orl", "settings2.orl", "settings3.orl", "settings4.orl"};

constexpr HtmlLiteral kTabMessages[] = {
    "Enter your settings in the fields below, then click the <b>Save Settings</b> button to make your settings "
    "permanent.  Setting a username and password adds basic authentication to the site and they will be required "
    "for anybody to connect using a browser.",
    "Enter your email settings in the fields below, then click the <b>Save Settings</b> button to make your "
    "settings permanent.",
    "Enter your default settings in the fields below, then click the <b>Save Settings</b> button to make your "
    "settings permanent.",
    "The database periodically is cleaned of old data due to the large amounts of data collected.  The default "
    "settings should work well in most situations, but if you are running a large number of tests (greater than "
    "100) and notice the interface seems slow, store fewer days of raw data.  When you are done, click the "
    "<b>Save Settings</b> button to make your settings permanent.",
};

constexpr const char* kPrimaryOk = "<FONT COLOR=\"Green\"><B>Primary connection was successful.</B></FONT>";
constexpr const char* kPrimaryFailed =
    "<FONT COLOR=\"Red\"><B>Primary connection failed.  Please check your settings and try again.</b></font>";
constexpr const char* kFailoverOk = "<BR><FONT COLOR=\"Green\"><B>Failover connection was successful.</B></FONT>";
constexpr const char* kFailoverFailed =
    "<BR><FONT COLOR=\"Red\"><B>Failover connection failed.  Please check your settings and try again.</b></font>";
constexpr const char* kPortRefused =
    "<FONT COLOR=\"Red\"><B>The web interface port must be a number from 1 to 65535. Nothing was saved.</B></FONT>";

constexpr const char* kHttpsPortRefused =
    "<FONT COLOR=\"Red\"><B>The HTTPS port must be 0 (off) or a number from 1 to 65535 other than the web "
    "interface port, and the certificate and key files must be named together or not at all. Nothing was "
    "saved.</B></FONT>";

constexpr int kDefaultHttpPort = 1529;
constexpr int kDefaultSmtpPort = 25;
constexpr int kDefaultRawPeriod = 7;
constexpr int kDefaultEventPeriod = 6;


int AtLeastOne(int value) { return value < 1 ? 1 : value; }

// Which form fields a reading copies.
enum class FormPart {
  kMailTest,  // the fields a mail server test shows as typed
  kSave,      // every field except the web port and the web log-in, which a save handles on its own
};

// Whether the form sent a field of that name (empty or not).
bool Posted(const WebRequest& r, std::string_view name) {
  for (const auto& [key, value] : r.Parameters())
    if (key == name) return true;
  return false;
}

// Whether the HTTPS settings can be used at the next start.
bool HttpsSettingsUsable(const TSettings& s) {
  if (s.HttpsPort == 0) return true;
  return s.HttpsPort >= 1 && s.HttpsPort <= 65535 && s.HttpsPort != s.HTTPPort &&
         s.CertificateFile.empty() == s.KeyFile.empty();
}

// Whether a change of the settings needs the service's restart to take effect on the web server.
bool HttpsSettingsChanged(const TSettings& a, const TSettings& b) {
  return a.HttpsPort != b.HttpsPort || a.CertificateFile != b.CertificateFile || a.KeyFile != b.KeyFile ||
         a.HttpsOnly != b.HttpsOnly;
}

// Copies posted fields into s as each field is read; stored holds the passwords a posted placeholder
// stands for.
void ReadSettingsForm(const WebRequest& r, FormPart part, const TSettings& stored, TSettings& s) {
  const bool save = part == FormPart::kSave;
  s.SMTPServer = r.Param("SMTP_SERVER");
  s.SMTPPort = FormNumber(r.Param("SMTP_PORT"), kDefaultSmtpPort);
  s.UseSSL = PostedCheckBox(r, "USE_SSL");
  s.SMTPEmailAddress = r.Param("SMTP_EMAIL_ADDRESS");
  s.SMTPUsername = r.Param("SMTP_USERNAME");
  s.SMTPPassword = PostedPassword(r.Param("SMTP_PASSWORD"), stored.SMTPPassword);
  s.SMTPServer2 = r.Param("SMTP_SERVER2");
  s.SMTPPort2 = FormNumber(r.Param("SMTP_PORT2"), kDefaultSmtpPort);
  s.UseSSL2 = PostedCheckBox(r, "USE_SSL2");
  s.SMTPEmailAddress2 = r.Param("SMTP_EMAIL_ADDRESS2");
  s.SMTPUsername2 = r.Param("SMTP_USERNAME2");
  s.SMTPPassword2 = PostedPassword(r.Param("SMTP_PASSWORD2"), stored.SMTPPassword2);
  s.DefaultEmail = r.Param("DEFAULT_EMAIL");
  s.DefaultNetSend = r.Param("DEFAULT_NET_SEND");
  s.DefaultSMS = r.Param("DEFAULT_SMS_NUMBER");
  if (save) {
    s.DefaultLogOnAs = r.Param("DEFAULT_LOG_ON_AS");
    s.DefaultLogOnAsPassword = PostedPassword(r.Param("DEFAULT_LOG_ON_AS_PASSWORD"), stored.DefaultLogOnAsPassword);
  }
  s.RawPeriod = AtLeastOne(FormNumber(r.Param("RAW_PERIOD"), kDefaultRawPeriod));
  s.EventPeriod = AtLeastOne(FormNumber(r.Param("EVENT_PERIOD"), kDefaultEventPeriod));
  s.RefreshBrowser = PostedCheckBox(r, "REFRESH_BROWSER");
  if (save) {
    s.HideAddressColumn = PostedCheckBox(r, "HIDE_ADDRESS_COLUMN");
    s.HideTestTypeColumn = PostedCheckBox(r, "HIDE_TEST_TYPE_COLUMN");
    s.HideLastTestedColumn = PostedCheckBox(r, "HIDE_LAST_TESTED_COLUMN");
    s.HideAvailabilityColumn = PostedCheckBox(r, "HIDE_AVAILABILITY_COLUMN");
    s.HideLastValueColumn = PostedCheckBox(r, "HIDE_LAST_VALUE_COLUMN");
    s.BackupLocation = r.Param("BACKUP_LOCATION");
    s.BackupTime = ParseTimeOfDay(r.Param("BACKUP_TIME"));
    s.AllowedHosts = Trim(r.Param("ALLOWED_HOSTS"));
    // A form without the HTTPS fields (posted by an older page) leaves them as they are.
    if (Posted(r, "HTTPS_PORT")) {
      s.HttpsPort = FormNumber(r.Param("HTTPS_PORT"), 0);
      s.CertificateFile = Trim(r.Param("CERTIFICATE_FILE"));
      s.KeyFile = Trim(r.Param("KEY_FILE"));
      s.HttpsOnly = PostedCheckBox(r, "HTTPS_ONLY");
    }
  } else {
    s.Username = r.Param("SERVER_USERNAME");
    s.Password = PostedPassword(r.Param("SERVER_PASSWORD"), stored.Password);
    s.HTTPPort = FormNumber(r.Param("HTTP_PORT"), kDefaultHttpPort);
  }
}

// A check box's tag: "Checked" or "" on the tab that shows the box, "yes" or "no" (a hidden field's
// value) on the others.
Html CheckBoxTag(bool value, bool ownTab) {
  if (ownTab) return value ? Html("Checked") : Html();
  return value ? Html("yes") : Html("no");
}

// Runs the SMTP test once against one mail server, on a record that belongs to no list and is never
// stored. Returns "" when the server was reached (and the log-in, if any, accepted), else the reason
// as plain text.
std::string MailServerProblem(PageContext& context, const std::string& host, const std::string& user,
                              const std::string& password, bool ssl, int port) {
  TestRunServices* services = context.RunServices();
  if (!services) return "No test runner is available.";
  try {
    TServerConnection probe(context.Database());
    probe.Update([&](TestFields& t) {
      t.ADDRESS = host;
      t.USERNAME = user;
      t.PASSWORD = password;
      t.USE_AUTHENTICATION = !user.empty() && !password.empty();
      t.USE_SSL = ssl;
      t.PORT = port;
      t.COMM_TYPE = StoredValue(TestKind::kSmtp);
    });
    if (services->RunTest(probe, context.Settings(), 0) == 0) return {};
    std::string reason = Trim(PlainErrorText(probe.Read([](const TestFields& t) { return t.LAST_ERROR; })));
    if (reason.empty() || reason == kNoneText || reason == kRunningText) reason = "The server did not answer.";
    return reason;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The result line of one server: its success line, or its failure line with the reason below it.
Html MailServerResult(const std::string& problem, const Html& ok, const Html& failed) {
  if (problem.empty()) return ok;
  return failed + "<BR><FONT COLOR=\"Red\">" + Html::Escape(problem) + "</FONT>";
}

// The result lines of a mail server test of the posted servers.
Html TestMailServers(PageContext& context, const WebRequest& r) {
  const TSettings stored = context.Settings();
  Html result = MailServerResult(
      MailServerProblem(context, r.Param("SMTP_SERVER"), r.Param("SMTP_USERNAME"),
                        PostedPassword(r.Param("SMTP_PASSWORD"), stored.SMTPPassword), PostedCheckBox(r, "USE_SSL"),
                        FormNumber(r.Param("SMTP_PORT"), kDefaultSmtpPort)),
      Html(kPrimaryOk), Html(kPrimaryFailed));
  const std::string failover = r.Param("SMTP_SERVER2");
  if (!failover.empty())
    result += MailServerResult(
        MailServerProblem(context, failover, r.Param("SMTP_USERNAME2"),
                          PostedPassword(r.Param("SMTP_PASSWORD2"), stored.SMTPPassword2),
                          PostedCheckBox(r, "USE_SSL2"), FormNumber(r.Param("SMTP_PORT2"), kDefaultSmtpPort)),
        Html(kFailoverOk), Html(kFailoverFailed));
  return result;
}

// Builds a settings page. tab 0 lets the request choose; shown replaces the stored settings as the
// values on the page (a refused save shows the form as it was posted).
void BuildSettingsPage(PageContext& context, WebRequest& request, WebResponse& response, const Html& handedOver,
                       int tab = 0, const TSettings* shown = nullptr) {
  if (tab < 1 || tab > 4) tab = SettingsTabFor(request);
  Html message = kTabMessages[tab - 1];
  if (!handedOver.Empty()) message += "<BR><BR>" + handedOver;

  auto page = LoadPageTemplate(TemplateFile(context, kTemplates[tab - 1]), response);
  if (!page) return;

  const TSettings stored = context.Settings();
  TSettings s = shown ? *shown : stored;
  if (!shown && s.HTTPPort < 1) s.HTTPPort = kDefaultHttpPort;

  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(stored.ServiceStatus));
  ReplaceTag(*page, "<%MESSAGE%>", message);

  // After a mail server test the page shows what was typed; the working settings stay as stored.
  if (!shown && !request.Param("TEST_MAIL_SETTINGS").empty()) ReadSettingsForm(request, FormPart::kMailTest, stored, s);

  const bool general = tab == 1;
  const bool email = tab == 2;
  ReplaceTagText(*page, "<%SMTP_SERVER%>", s.SMTPServer);
  ReplaceTagText(*page, "<%SMTP_SERVER2%>", s.SMTPServer2);
  ReplaceTag(*page, "<%SMTP_PORT%>", Html::Number(s.SMTPPort));
  ReplaceTag(*page, "<%SMTP_PORT2%>", Html::Number(s.SMTPPort2));
  ReplaceTag(*page, "<%USE_SSL%>", CheckBoxTag(s.UseSSL, email));
  ReplaceTag(*page, "<%USE_SSL2%>", CheckBoxTag(s.UseSSL2, email));
  ReplaceTagText(*page, "<%SMTP_EMAIL_ADDRESS%>", s.SMTPEmailAddress);
  ReplaceTagText(*page, "<%SMTP_EMAIL_ADDRESS2%>", s.SMTPEmailAddress2);
  ReplaceTagText(*page, "<%SMTP_USERNAME%>", s.SMTPUsername);
  ReplaceTagText(*page, "<%SMTP_USERNAME2%>", s.SMTPUsername2);
  ReplaceTagText(*page, "<%SMTP_PASSWORD%>", PasswordFieldValue(s.SMTPPassword, stored.SMTPPassword));
  ReplaceTagText(*page, "<%SMTP_PASSWORD2%>", PasswordFieldValue(s.SMTPPassword2, stored.SMTPPassword2));
  ReplaceTag(*page, "<%REFRESH_BROWSER%>", CheckBoxTag(s.RefreshBrowser, general));
  ReplaceTagText(*page, "<%BACKUP_LOCATION%>", s.BackupLocation);
  ReplaceTagText(*page, "<%BACKUP_TIME%>", TimeOfDayText(s.BackupTime));
  ReplaceTag(*page, "<%HIDE_ADDRESS_COLUMN%>", CheckBoxTag(s.HideAddressColumn, general));
  ReplaceTag(*page, "<%HIDE_TEST_TYPE_COLUMN%>", CheckBoxTag(s.HideTestTypeColumn, general));
  ReplaceTag(*page, "<%HIDE_LAST_TESTED_COLUMN%>", CheckBoxTag(s.HideLastTestedColumn, general));
  ReplaceTag(*page, "<%HIDE_AVAILABILITY_COLUMN%>", CheckBoxTag(s.HideAvailabilityColumn, general));
  ReplaceTag(*page, "<%HIDE_LAST_VALUE_COLUMN%>", CheckBoxTag(s.HideLastValueColumn, general));
  ReplaceTag(*page, "<%HTTP_PORT%>", Html::Number(s.HTTPPort));
  ReplaceTag(*page, "<%HTTPS_PORT%>", Html::Number(s.HttpsPort));
  ReplaceTagText(*page, "<%CERTIFICATE_FILE%>", s.CertificateFile);
  ReplaceTagText(*page, "<%KEY_FILE%>", s.KeyFile);
  ReplaceTag(*page, "<%HTTPS_ONLY%>", CheckBoxTag(s.HttpsOnly, general));
  ReplaceTagText(*page, "<%SERVER_USERNAME%>", s.Username);
  ReplaceTagText(*page, "<%ALLOWED_HOSTS%>", s.AllowedHosts);
  const std::string webPassword = PasswordFieldValue(s.Password, stored.Password);
  ReplaceTagText(*page, "<%SERVER_PASSWORD%>", webPassword);  // the password field and its confirmation
  ReplaceTagText(*page, "<%SERVER_PASSWORD%>", webPassword);
  ReplaceTagText(*page, "<%DEFAULT_EMAIL%>", s.DefaultEmail);
  ReplaceTagText(*page, "<%DEFAULT_NET_SEND%>", s.DefaultNetSend);
  ReplaceTagText(*page, "<%DEFAULT_SMS_NUMBER%>", s.DefaultSMS);
  ReplaceTagText(*page, "<%DEFAULT_LOG_ON_AS%>", s.DefaultLogOnAs);
  ReplaceTagText(*page, "<%DEFAULT_LOG_ON_AS_PASSWORD%>",
                 PasswordFieldValue(s.DefaultLogOnAsPassword, stored.DefaultLogOnAsPassword));
  ReplaceTag(*page, "<%RAW_PERIOD%>", Html::Number(s.RawPeriod));
  ReplaceTag(*page, "<%EVENT_PERIOD%>", Html::Number(s.EventPeriod));

  // Only stored values stay in force: whatever a request put into the working copy is dropped.
  context.ReloadSettings();
  FinishPage(request, response, *page);
}

}  // namespace

int SettingsTabFor(const WebRequest& request) {
  constexpr const char* kButtons[] = {"GENERAL_TAB.x", "EMAIL_TAB.x", "DEFAULTS_TAB.x", "DATABASE_TAB.x"};
  for (int i = 0; i < 4; ++i)
    if (!request.Param(kButtons[i]).empty()) return i + 1;
  const std::string current = request.Param("CURRENT_PAGE");
  if (current == "1" || current == "2" || current == "3" || current == "4") return current[0] - '0';
  return 1;
}

bool PostedCheckBox(const WebRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.Parameters())
    if (key == name) return value != "no";
  return false;
}

std::string TimeOfDayText(double dateTime) {
  if (!std::isfinite(dateTime)) return "00:00:00";
  const double fraction = std::fabs(dateTime - std::trunc(dateTime));
  long long seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) seconds = 0;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

double ParseTimeOfDay(const std::string& text) {
  std::string t = Upper(Trim(text));
  int meridiem = 0;  // 1 AM, 2 PM
  if (t.size() >= 2 && (t.compare(t.size() - 2, 2, "AM") == 0 || t.compare(t.size() - 2, 2, "PM") == 0)) {
    meridiem = t[t.size() - 2] == 'A' ? 1 : 2;
    t = Trim(t.substr(0, t.size() - 2));
  }
  // Up to three groups of one or two digits separated by ":"; at least hours and minutes.
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 3) {
    std::size_t digits = 0;
    int value = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits < 2) {
      value = value * 10 + (t[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return 0;
    parts[count++] = value;
    if (i == t.size()) break;
    if (t[i] != ':') return 0;
    ++i;
  }
  if (i != t.size() || count < 2) return 0;
  int hour = parts[0];
  const int minute = parts[1], second = parts[2];
  if (minute > 59 || second > 59) return 0;
  if (meridiem != 0) {
    if (hour < 1 || hour > 12) return 0;
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  } else if (hour > 23) {
    return 0;
  }
  return (hour * 3600 + minute * 60 + second) / 86400.0;
}

void SettingsPage(PageContext& context, WebRequest& request, WebResponse& response) {
  BuildSettingsPage(context, request, response, Html());
}

void SaveSettingsPage(PageContext& context, WebRequest& request, WebResponse& response) {
  if (!request.Param("TEST_MAIL_SETTINGS").empty()) {
    const Html results = TestMailServers(context, request);
    BuildSettingsPage(context, request, response, results);
    return;
  }

  context.ReloadSettings();
  const int port = FormNumber(request.Param("HTTP_PORT"), kDefaultHttpPort);
  if (port < 1 || port > 65535) {
    // The service could not listen on it at its next start: refused, and the form shown as posted.
    const TSettings stored = context.Settings();
    TSettings posted = stored;
    ReadSettingsForm(request, FormPart::kSave, stored, posted);
    posted.Username = request.Param("SERVER_USERNAME");
    posted.Password = PostedPassword(request.Param("SERVER_PASSWORD"), stored.Password);
    posted.HTTPPort = port;
    BuildSettingsPage(context, request, response, Html(kPortRefused), 1, &posted);
    return;
  }

  {
    const TSettings stored = context.Settings();
    TSettings posted = stored;
    ReadSettingsForm(request, FormPart::kSave, stored, posted);
    posted.HTTPPort = port;
    if (!HttpsSettingsUsable(posted)) {
      posted.Username = request.Param("SERVER_USERNAME");
      posted.Password = PostedPassword(request.Param("SERVER_PASSWORD"), stored.Password);
      BuildSettingsPage(context, request, response, Html(kHttpsPortRefused), 1, &posted);
      return;
    }
  }

  bool portChanged = false;
  context.ChangeSettings([&](TSettings& s) {
    const TSettings stored = s;
    ReadSettingsForm(request, FormPart::kSave, stored, s);
    if (HttpsSettingsChanged(stored, s)) portChanged = true;  // the web server takes them at its start
    if (port != s.HTTPPort) {
      context.MachineRegistry().WriteInteger(kProductKey, "ClientPort", port);
      portChanged = true;
    }
    s.HTTPPort = port;
    s.Username = request.Param("SERVER_USERNAME");
    s.Password = PostedPassword(request.Param("SERVER_PASSWORD"), stored.Password);
  });

  if (portChanged) {
    // The save asks for the restart; the page the redirect leads to only reports it.
    RedirectPage(request, response, "restart");
    RestartAfterAnswer(context, response);
    return;
  }
  for (const char* button : {"GENERAL_TAB.x", "EMAIL_TAB.x", "DEFAULTS_TAB.x", "DATABASE_TAB.x"})
    if (!request.Param(button).empty()) {
      BuildSettingsPage(context, request, response, Html());
      return;
    }
  RedirectPage(request, response, "main");
}

}  // namespace orl
