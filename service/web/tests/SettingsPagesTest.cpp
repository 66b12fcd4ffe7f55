// The settings pages over real HTTP against a running kernel: the tab a request chooses, the form
// posted back as a browser would post it, what lands in the hive file (read by a reader of its own),
// the web port change, the check box and number rules, passwords that never reach a page, and the
// mail server test against loopback mail servers.
#include "service/web/SettingsPages.h"

#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/HiveFileRegistry.h"
#include "common/VTConstants.h"
#include "service/actions/tests/SmtpTestServer.h"
#include "service/core/SettingsStorage.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/fakes/FakeImpersonation.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRunner.h"
#include "service/web/PasswordField.h"
#include "service/web/WebRequest.h"
#include "service/web/tests/PostedForm.h"
#include "service/web/tests/WebTestKernel.h"
#include "testsupport/ClosedLoopbackPort.h"
#include "testsupport/LoopbackPort.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::WebTestKernel;
using testing::Encode;
using testing::Form;
using testing::Set;

// Indexed by tab number minus one, so kTabIntro[1] belongs to tab 2. The tests search a page for
// these texts byte for byte, double spaces and <b> tags included, so a change of wording in a
// template has to be made here too.
const char* const kTabIntro[] = {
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
// The mail server results are matched byte for byte, so the uneven tag case (<B> closed by </b>)
// is part of what is expected.
constexpr const char* kPrimaryOk = "<FONT COLOR=\"Green\"><B>Primary connection was successful.</B></FONT>";
constexpr const char* kPrimaryFailed =
    "<FONT COLOR=\"Red\"><B>Primary connection failed.  Please check your settings and try again.</b></font>";
// Only the opening of a reason is fixed. The words after it depend on the failure, so tests match
// up to this marker and look at the rest separately.
constexpr const char* kReasonStart = "<BR><FONT COLOR=\"Red\">";
// The failover lines bring their own leading <BR> and the primary ones do not. That is why joining
// kPrimaryOk and kFailoverOk without a separator gives exactly what the page holds.
constexpr const char* kFailoverOk = "<BR><FONT COLOR=\"Green\"><B>Failover connection was successful.</B></FONT>";
constexpr const char* kFailoverFailed =
    "<BR><FONT COLOR=\"Red\"><B>Failover connection failed.  Please check your settings and try again.</b></font>";

std::string Unescape(std::string s) {
  // The order matters: &amp; comes last, so the escaped text "&amp;lt;" ends as "&lt;". Were it
  // replaced first, the new "&lt;" would be decoded once more into "<", and a doubly escaped value
  // would look right.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&amp;", "&"}};
  // The search goes on one character after the replacement, so a character just produced is not
  // taken as the start of another entity: "&amp;amp;" becomes "&amp;" and stays so.
  for (const auto& [from, to] : entities)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
  return s;
}

// Finds an attribute only when white space precedes its name and double quotes enclose its value,
// so asking for "name" does not match inside "data-name". The name is put into the pattern
// unescaped and has to be free of regex characters. A missing attribute and an empty one both give
// "".
std::string Attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  if (std::regex_search(tag, m, std::regex("\\s" + name + "=\"([^\"]*)\""))) return Unescape(m[1]);
  return "";
}

// The fields a browser posts for the page's form, without pressing any button: text, password and
// hidden fields, and the ticked check boxes.
Form FormOf(const std::string& page) {
  Form form;
  // A tag ends at the first ">", so this relies on the page escaping that character in values. An
  // unescaped "backup <b>mail</b>" would cut the tag short and the field would come back wrong.
  const std::regex input("<input\\b[^>]*>", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    const std::string type = Attribute(tag, "type"), name = Attribute(tag, "name");
    // A browser sends only the button that was pressed, so buttons are left out here and a test
    // adds the one it means, such as SAVE_SETTINGS or EMAIL_TAB.x.
    if (name.empty() || type == "submit" || type == "image") continue;
    if (type == "checkbox") {
      // An unticked box adds no field at all, as in a browser. The match on "Checked" is
      // case-sensitive, unlike the one for the tag name.
      if (std::regex_search(tag, std::regex("\\sChecked\\b"))) form.emplace_back(name, Attribute(tag, "value"));
      continue;
    }
    form.emplace_back(name, Attribute(tag, "value"));
  }
  return form;
}

// Drops every field of that name, and does nothing when there is none.
void Remove(Form& form, const std::string& name) {
  std::erase_if(form, [&](const auto& field) { return field.first == name; });
}

// Gives the first field of that name. The marker "<absent>" keeps a field that was not posted
// apart from one posted empty, which the server treats differently for passwords and check boxes.
std::string Field(const Form& form, const std::string& name) {
  for (const auto& [n, v] : form)
    if (n == name) return v;
  return "<absent>";
}

// The number of the template a page was built from (its panel's id), 0 when none.
int TabOf(const std::string& page) {
  std::smatch m;
  if (std::regex_search(page, m, std::regex("id=\"settings-tab-([1-4])\""))) return std::stoi(m[1]);
  return 0;
}

// Fixture with a kernel of its own for each test. A typical case takes a form from a page, alters
// it, posts it and compares Stored() with what is expected. Page() and Post() send headers_; a
// test that calls web_ directly has to pass them itself once a log-in is set.
class SettingsPages : public ::testing::Test {
 protected:
  // The options let a derived fixture put its own run services behind the same pages.
  explicit SettingsPages(WebTestKernel::Options options = {}) : web_(options) {
    // A stored port of 0 (the fixture's) shows as 1529; most cases start from a real one.
    web_.Kernel().ChangeSettings([](TSettings& s) { s.HTTPPort = 1529; });
  }

  // The query is appended as it is, so it has to bring its own "?".
  HttpReply Page(const std::string& query = "") { return web_.Get("/settings" + query, headers_); }
  HttpReply Post(const Form& form) {
    return web_.Request("POST", "/savesettings", headers_, Encode(form), "application/x-www-form-urlencoded");
  }
  // Sets the web log-in and sends it with every later request.
  void LogIn(const std::string& user, const std::string& password) {
    // The log-in is set through the kernel and not by a posted form, so it works whatever log-in
    // applied before. The headers follow the change, which keeps later requests in step with the
    // stored name and password.
    web_.Kernel().ChangeSettings([&](TSettings& s) {
      s.Username = user;
      s.Password = password;
    });
    headers_ = {{"Authorization", testing::BasicAuthorization(user, password)}};
  }
  // The form of a tab as the browser holds it.
  Form TabForm(int tab) {
    // Checks that the wanted tab really came before reading its form; otherwise a wrong tab would
    // show up only as puzzling field values later.
    const HttpReply reply = Page("?CURRENT_PAGE=" + std::to_string(tab));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(TabOf(reply.body), tab);
    return FormOf(reply.body);
  }

  // The settings as stored in the hive file, read by a reader of its own.
  TSettings Stored() {
    // The hive file is opened anew at each call, so the result shows what was written to disk and
    // not what the kernel holds in memory. The kernel's scrambler is needed to read the passwords
    // back in the clear.
    HiveFileRegistry hive(web_.Folder().HivePath(), "HKEY_LOCAL_MACHINE");
    SettingsStorage storage(hive, web_.Kernel().Scrambler(), web_.Folder().Path());
    TSettings s;
    storage.ReadSettings(s);
    return s;
  }
  std::string HiveText() {
    // The raw file text, for checks that a password is not written readably. Stored() cannot show
    // that, since it returns passwords unscrambled.
    std::ifstream in(web_.Folder().HivePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  WebTestKernel web_;
  std::map<std::string, std::string> headers_;
};

TEST_F(SettingsPages, TheRequestChoosesTheTab) {
  struct Case {
    const char* query;
    int tab;
  };
  // A tab button wins over CURRENT_PAGE, and the general button over the email one. A click at
  // coordinate 0 counts, because "0" is not empty. CURRENT_PAGE has to be exactly one of the four
  // digits: "5" and "02" both fall back to tab 1.
  const Case cases[] = {
      {"", 1},
      {"?CURRENT_PAGE=3", 3},
      {"?CURRENT_PAGE=4", 4},
      {"?CURRENT_PAGE=5", 1},
      {"?CURRENT_PAGE=02", 1},
      {"?EMAIL_TAB.x=4&EMAIL_TAB.y=7&CURRENT_PAGE=3", 2},
      {"?DATABASE_TAB.x=1", 4},
      {"?DEFAULTS_TAB.x=0", 3},
      {"?GENERAL_TAB.x=1&EMAIL_TAB.x=1&CURRENT_PAGE=4", 1},
      {"?DEFAULTS_TAB.x=&CURRENT_PAGE=2", 2},  // an empty value counts as not given
  };
  for (const Case& c : cases) {
    const HttpReply reply = Page(c.query);
    ASSERT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(TabOf(reply.body), c.tab) << c.query;
    EXPECT_NE(reply.body.find(kTabIntro[c.tab - 1]), std::string::npos) << c.query;
    // The hidden field has to follow the tab shown, not the one asked for: "?CURRENT_PAGE=5"
    // yields 1. The next post tells the server by it which tab it comes from.
    EXPECT_EQ(Field(FormOf(reply.body), "CURRENT_PAGE"), std::to_string(c.tab)) << c.query;
    EXPECT_EQ(reply.body.find("<%"), std::string::npos) << c.query << ": a tag was left in the page";
  }
}

TEST_F(SettingsPages, EveryTabCarriesEveryFieldWithTheStoredValues) {
  // SMTPPort2 and the check boxes not named here keep their defaults, so the loop below also sees
  // how unset values are shown, such as 25 for the second port.
  web_.Kernel().ChangeSettings([](TSettings& s) {
    s.SMTPServer = "mail.example.test";
    s.SMTPPort = 2525;
    s.UseSSL = true;
    // Holds tags and quotes on purpose: the field has to come back unchanged after unescaping,
    // while the raw page must not contain the <b> as markup.
    s.SMTPServer2 = "backup <b>mail</b> \"host\"";
    s.DefaultEmail = "ops@example.test";
    s.DefaultLogOnAs = "DOMAIN\\svc";
    s.HideTestTypeColumn = true;
    s.RawPeriod = 9;
    s.EventPeriod = 4;
    s.BackupLocation = "/var/backups/orl";
    // The time is kept as a fraction of a day: 14:30:05 is 52205 seconds, and divided by 86400
    // that is about 0.6042.
    s.BackupTime = (14 * 3600 + 30 * 60 + 5) / 86400.0;
    s.AllowedHosts = "localhost, monitor.example.test";
  });
  LogIn("admin", "pw");
  const char* const checkBoxes[] = {"REFRESH_BROWSER", "HIDE_ADDRESS_COLUMN", "HIDE_TEST_TYPE_COLUMN",
                                    "HIDE_LAST_TESTED_COLUMN", "USE_SSL", "USE_SSL2"};
  for (int tab = 1; tab <= 4; ++tab) {
    const HttpReply reply = Page("?CURRENT_PAGE=" + std::to_string(tab));
    const Form form = FormOf(reply.body);
    SCOPED_TRACE("tab " + std::to_string(tab));
    EXPECT_EQ(Field(form, "SMTP_SERVER"), "mail.example.test");
    EXPECT_EQ(Field(form, "SMTP_PORT"), "2525");
    EXPECT_EQ(Field(form, "SMTP_SERVER2"), "backup <b>mail</b> \"host\"");
    EXPECT_EQ(reply.body.find("<b>mail</b>"), std::string::npos) << "values are escaped";
    EXPECT_EQ(Field(form, "SMTP_PORT2"), "25");
    EXPECT_EQ(Field(form, "DEFAULT_EMAIL"), "ops@example.test");
    EXPECT_EQ(Field(form, "DEFAULT_LOG_ON_AS"), "DOMAIN\\svc");
    EXPECT_EQ(Field(form, "RAW_PERIOD"), "9");
    EXPECT_EQ(Field(form, "EVENT_PERIOD"), "4");
    EXPECT_EQ(Field(form, "BACKUP_LOCATION"), "/var/backups/orl");
    EXPECT_EQ(Field(form, "BACKUP_TIME"), "14:30:05");
    EXPECT_EQ(Field(form, "HTTP_PORT"), "1529");
    EXPECT_EQ(Field(form, "SERVER_USERNAME"), "admin");
    EXPECT_EQ(Field(form, "ALLOWED_HOSTS"), "localhost, monitor.example.test");
    // A box on its own tab is a check box ("Checked" or nothing); elsewhere a hidden "yes" or "no".
    const bool ownTab1 = tab == 1, ownTab2 = tab == 2;
    const std::map<std::string, bool> stored = {{"REFRESH_BROWSER", false}, {"HIDE_ADDRESS_COLUMN", false},
                                                {"HIDE_TEST_TYPE_COLUMN", true}, {"HIDE_LAST_TESTED_COLUMN", false},
                                                {"USE_SSL", true}, {"USE_SSL2", false}};
    for (const char* box : checkBoxes) {
      // The prefix test takes in both USE_SSL and USE_SSL2, which belong to tab 2; the other boxes
      // belong to tab 1.
      const bool own = std::string(box).rfind("USE_SSL", 0) == 0 ? ownTab2 : ownTab1;
      const std::string posted = Field(form, box);
      // The difference carries meaning on saving. On its own tab a cleared box can only be told by
      // its absence, while the other tabs have to send an explicit "no" to keep a false setting
      // false.
      if (own) EXPECT_EQ(posted, stored.at(box) ? "yes" : "<absent>") << box;
      else EXPECT_EQ(posted, stored.at(box) ? "yes" : "no") << box;
    }
  }
  // A save from another tab keeps the host names its hidden field carries.
  ASSERT_EQ(Post(TabForm(3)).status, 302);
  EXPECT_EQ(Stored().AllowedHosts, "localhost, monitor.example.test");
}

TEST_F(SettingsPages, AStoredPortOfZeroShowsAs1529) {
  // Undoes the fixture's 1529, so that the number on the page can only come from the rule for
  // zero.
  web_.Kernel().ChangeSettings([](TSettings& s) { s.HTTPPort = 0; });
  EXPECT_EQ(Field(FormOf(Page().body), "HTTP_PORT"), "1529");
  EXPECT_EQ(Stored().HTTPPort, 0) << "showing it stores nothing";
}

TEST_F(SettingsPages, TheWebPasswordTagIsFilledTwiceAndNoMore) {
  web_.Kernel().ChangeSettings([](TSettings& s) { s.Password = "pw"; });
  // Adds a third password tag to this kernel's copy of the template. The stream is a temporary, so
  // the text is written and the file closed before the page is requested.
  std::ofstream(web_.Folder().TemplateFolder() + "settings.orl", std::ios::app)
      << "<p id=third><%SERVER_PASSWORD%></p>\n";
  const HttpReply reply = Page();
  const Form form = FormOf(reply.body);
  EXPECT_EQ(Field(form, "SERVER_PASSWORD"), kStoredPasswordPlaceholder);
  EXPECT_EQ(Field(form, "CONFIRM_PASSWORD"), kStoredPasswordPlaceholder);
  // Two tags are filled, the password and its confirmation; the third stays in the page as raw
  // text.
  EXPECT_NE(reply.body.find("<p id=third><%SERVER_PASSWORD%></p>"), std::string::npos);
}

TEST_F(SettingsPages, StoredPasswordsNeverReachAPageAndPostingThePagesBackKeepsThem) {
  // Four different secrets, so a failure names the password that leaked. The empty user name
  // leaves the site without a log-in, so the requests need no Authorization header although a
  // password is stored.
  web_.Kernel().ChangeSettings([](TSettings& s) {
    s.Password = "web-secret-1";
    s.SMTPPassword = "smtp-secret-2";
    s.SMTPPassword2 = "smtp-secret-3";
    s.DefaultLogOnAsPassword = "logon-secret-4";
    s.Username = "";
  });
  const TSettings before = Stored();
  for (int tab = 1; tab <= 4; ++tab) {
    const HttpReply reply = Page("?CURRENT_PAGE=" + std::to_string(tab));
    for (const char* secret : {"web-secret-1", "smtp-secret-2", "smtp-secret-3", "logon-secret-4"})
      EXPECT_EQ(reply.body.find(secret), std::string::npos) << "tab " << tab << " shows " << secret;
    // Each tab's form, posted as it is (its own fields and the hidden ones of the other tabs).
    Form form = FormOf(reply.body);
    // FormOf() leaves buttons out, so the pressed Save button is added by hand.
    form.emplace_back("SAVE_SETTINGS", "Save Settings");
    const HttpReply saved = Post(form);
    ASSERT_EQ(saved.status, 302) << "tab " << tab;
    EXPECT_EQ(saved.Header("Location"), "main");
    const TSettings after = Stored();
    // The page carried only the placeholder, so equality here means that the server took the
    // posted placeholder as "keep what is stored" and did not save it as the new password.
    EXPECT_EQ(after.Password, before.Password) << "tab " << tab;
    EXPECT_EQ(after.SMTPPassword, before.SMTPPassword) << "tab " << tab;
    EXPECT_EQ(after.SMTPPassword2, before.SMTPPassword2) << "tab " << tab;
    EXPECT_EQ(after.DefaultLogOnAsPassword, before.DefaultLogOnAsPassword) << "tab " << tab;
  }
  const std::string hive = HiveText();
  for (const char* secret : {"web-secret-1", "smtp-secret-2", "smtp-secret-3", "logon-secret-4"})
    EXPECT_EQ(hive.find(secret), std::string::npos) << secret << " stored in the clear";

  // A password typed into the field replaces the stored one; an emptied field clears it.
  Form form = TabForm(2);
  Set(form, "SMTP_PASSWORD", "new-smtp");
  // Empty is not the same as the placeholder: it clears this password, while the web password,
  // still posted as its placeholder, survives the same save.
  Set(form, "SMTP_PASSWORD2", "");
  ASSERT_EQ(Post(form).status, 302);
  EXPECT_EQ(Stored().SMTPPassword, "new-smtp");
  EXPECT_EQ(Stored().SMTPPassword2, "");
  EXPECT_EQ(Stored().Password, "web-secret-1");
}

TEST_F(SettingsPages, SavingWithoutChangingThePortGoesToTheMainPage) {
  Form form = TabForm(1);
  Set(form, "SERVER_USERNAME", "admin");
  Set(form, "SERVER_PASSWORD", "pw");
  Set(form, "REFRESH_BROWSER", "yes");
  const HttpReply reply = Post(form);
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  const TSettings s = Stored();
  EXPECT_EQ(s.Username, "admin");
  EXPECT_EQ(s.Password, "pw");
  EXPECT_TRUE(s.RefreshBrowser);
  EXPECT_EQ(s.HTTPPort, 1529);
  HiveFileRegistry hive(web_.Folder().HivePath(), "HKEY_LOCAL_MACHINE");
  // ClientPort appears in the hive only once a save changes the port, so a save that keeps 1529
  // must not create it.
  EXPECT_FALSE(hive.ValueExists(kProductKey, "ClientPort"));
  EXPECT_EQ(web_.Kernel().Settings().Username, "admin") << "the working settings are the stored ones";
}

TEST_F(SettingsPages, AFormPostedFromAnotherSiteStoresNothing) {
  Form form = TabForm(1);
  Set(form, "SERVER_USERNAME", "intruder");
  Set(form, "HTTP_PORT", "8081");
  // Sent without Post() in order to carry the header by which a browser marks a request coming
  // from another site. The form itself is valid, so the refusal can only be due to that header.
  const HttpReply reply = web_.Request("POST", "/savesettings", {{"Sec-Fetch-Site", "cross-site"}}, Encode(form),
                                       "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(Stored().Username, "");
  EXPECT_EQ(Stored().HTTPPort, 1529);
}

TEST_F(SettingsPages, ANewPortIsStoredAndAnnouncedWhileTheServiceGoesOnAnsweringOnTheOldOne) {
  // The save leads to "restart" and not "main" only if this port differs from the stored 1529.
  const int newPort = testing::FreeLoopbackPort();
  Form form = TabForm(1);
  Set(form, "HTTP_PORT", std::to_string(newPort));
  const HttpReply reply = Post(form);
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "restart");
  EXPECT_EQ(Stored().HTTPPort, newPort);
  HiveFileRegistry hive(web_.Folder().HivePath(), "HKEY_LOCAL_MACHINE");
  // The changed port is also written as ClientPort under the product key; the check after this one
  // makes sure that it did not land under the settings key.
  EXPECT_EQ(hive.ReadInteger(kProductKey, "ClientPort"), newPort);
  EXPECT_FALSE(hive.ValueExists(kSettingsKey, "ClientPort"));
  EXPECT_EQ(web_.Get("/settings").status, 200) << "the old port still answers";
  EXPECT_EQ(Field(FormOf(Page().body), "HTTP_PORT"), std::to_string(newPort));
}

TEST_F(SettingsPages, APortTheServiceCouldNotListenOnIsRefusedAndNothingIsStored) {
  // The values lie on both sides of the valid range, with 0 and 65536 right at its edges. Zero is
  // refused when posted even though a stored zero is accepted and shown as 1529.
  for (const char* port : {"0", "-1", "65536", "70000"}) {
    // The bad port is posted from tab 4, where it is a hidden field. The answer has to switch to
    // tab 1, and the RAW_PERIOD typed on tab 4 must not get lost on the way.
    Form form = TabForm(4);
    Set(form, "HTTP_PORT", port);
    Set(form, "RAW_PERIOD", "12");
    form.emplace_back("SAVE_SETTINGS", "Save Settings");
    const HttpReply reply = Post(form);
    ASSERT_EQ(reply.status, 200) << port;
    EXPECT_EQ(TabOf(reply.body), 1) << port;
    EXPECT_NE(reply.body.find("must be a number from 1 to 65535"), std::string::npos) << port;
    const Form shown = FormOf(reply.body);
    EXPECT_EQ(Field(shown, "HTTP_PORT"), port) << "the form is shown as posted";
    EXPECT_EQ(Field(shown, "RAW_PERIOD"), "12") << port;
    // The refusal covers the whole form: RAW_PERIOD is valid by itself, yet the stored value stays
    // at 3 while the page goes on showing the posted 12.
    EXPECT_EQ(Stored().RawPeriod, 3) << port;
    EXPECT_EQ(Stored().HTTPPort, 1529) << port;
  }
  HiveFileRegistry hive(web_.Folder().HivePath(), "HKEY_LOCAL_MACHINE");
  EXPECT_FALSE(hive.ValueExists(kProductKey, "ClientPort"));
}

TEST_F(SettingsPages, HttpsSettingsAreShownOnEveryTabStoredAndRestartTheService) {
  Form form = TabForm(1);
  EXPECT_EQ(Field(form, "HTTPS_PORT"), "0") << "off by default";
  Set(form, "HTTPS_PORT", "8443");
  Set(form, "CERTIFICATE_FILE", "/etc/orl/crt.pem");
  Set(form, "KEY_FILE", "/etc/orl/key.pem");
  // The box is unticked on the fetched tab, so the form has no such field yet and it has to be
  // added.
  form.emplace_back("HTTPS_ONLY", "yes");
  form.emplace_back("SAVE_SETTINGS", "Save Settings");
  const HttpReply reply = Post(form);
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "restart") << "the web server takes them at its start";
  TSettings stored = Stored();
  EXPECT_EQ(stored.HttpsPort, 8443);
  EXPECT_EQ(stored.CertificateFile, "/etc/orl/crt.pem");
  EXPECT_EQ(stored.KeyFile, "/etc/orl/key.pem");
  EXPECT_TRUE(stored.HttpsOnly);
  for (int tab = 2; tab <= 4; ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    const Form other = TabForm(tab);
    EXPECT_EQ(Field(other, "HTTPS_PORT"), "8443");
    EXPECT_EQ(Field(other, "CERTIFICATE_FILE"), "/etc/orl/crt.pem");
    EXPECT_EQ(Field(other, "HTTPS_ONLY"), "yes");
  }
  // Saving another tab unchanged keeps them and needs no restart.
  Form unchanged = TabForm(3);
  unchanged.emplace_back("SAVE_SETTINGS", "Save Settings");
  // A restart is asked for only when a save changes the HTTPS settings, not whenever HTTPS is in
  // use.
  EXPECT_EQ(Post(unchanged).Header("Location"), "main");
  EXPECT_EQ(Stored().HttpsPort, 8443);
  // A form from before the HTTPS fields leaves them as they are.
  Form old = TabForm(4);
  // With all four fields missing the stored values are kept, HttpsOnly included. USE_SSL behaves
  // otherwise: there a missing field means false.
  for (const char* name : {"HTTPS_PORT", "CERTIFICATE_FILE", "KEY_FILE", "HTTPS_ONLY"}) Remove(old, name);
  old.emplace_back("SAVE_SETTINGS", "Save Settings");
  ASSERT_EQ(Post(old).status, 302);
  stored = Stored();
  EXPECT_EQ(stored.HttpsPort, 8443);
  EXPECT_TRUE(stored.HttpsOnly);
}

TEST_F(SettingsPages, HttpsSettingsTheServiceCouldNotStartWithAreRefused) {
  // The refused combinations are a port above the range, a negative one, one equal to the HTTP
  // port 1529, a certificate without a key and a key without a certificate.
  struct Case {
    const char* port;
    const char* certificate;
    const char* key;
  } cases[] = {
      {"70000", "", ""}, {"-5", "", ""}, {"1529", "", ""}, {"8443", "/etc/orl/crt.pem", ""}, {"8443", "", "/etc/orl/key.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.certificate + " " + c.key);
    Form form = TabForm(1);
    Set(form, "HTTPS_PORT", c.port);
    Set(form, "CERTIFICATE_FILE", c.certificate);
    Set(form, "KEY_FILE", c.key);
    form.emplace_back("SAVE_SETTINGS", "Save Settings");
    const HttpReply reply = Post(form);
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("The HTTPS port must be"), std::string::npos);
    EXPECT_EQ(Field(FormOf(reply.body), "HTTPS_PORT"), c.port) << "the form is shown as posted";
    // HTTPS is off at the start of each round, and a refused form must not turn it on.
    EXPECT_EQ(Stored().HttpsPort, 0);
  }
}

TEST_F(SettingsPages, ATabButtonStoresTheTabBeingLeftAndShowsTheOther) {
  Form form = TabForm(1);
  Set(form, "SERVER_USERNAME", "leaving");
  // An image button sends the click position as name.x and name.y. The form's hidden CURRENT_PAGE
  // still says 1, so this also shows that the button decides which tab comes next.
  form.emplace_back("EMAIL_TAB.x", "5");
  form.emplace_back("EMAIL_TAB.y", "6");
  const HttpReply reply = Post(form);
  // The save happens as with the Save button, but the answer is the next tab itself and not a
  // redirect.
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(TabOf(reply.body), 2);
  EXPECT_EQ(Stored().Username, "leaving");
  EXPECT_EQ(Field(FormOf(reply.body), "SERVER_USERNAME"), "leaving");
}

TEST_F(SettingsPages, CheckBoxesAreReadByPresenceAndTheHiddenNo) {
  struct Case {
    const char* what;
    int tab;
    std::function<void(Form&)> change;
    bool refresh, useSsl, useSsl2;
  };
  // The last three values are the settings expected after the post. All three are stored as true
  // before each case, so a false can only come from the posted form: a missing field or the value
  // "no" gives false, anything else true, even an empty value.
  const Case cases[] = {
      {"cleared on its own tab", 1, [](Form& f) { Remove(f, "REFRESH_BROWSER"); }, false, true, true},
      {"ticked on its own tab", 1, [](Form& f) { Set(f, "REFRESH_BROWSER", "yes"); }, true, true, true},
      {"hidden no on another tab", 3, [](Form& f) { Set(f, "REFRESH_BROWSER", "no"); }, false, true, true},
      {"hidden yes on another tab", 3, [](Form& f) { Set(f, "REFRESH_BROWSER", "yes"); }, true, true, true},
      {"hidden field absent", 4, [](Form& f) { Remove(f, "USE_SSL"); }, true, false, true},
      {"any other value is true", 4, [](Form& f) { Set(f, "USE_SSL", ""); }, true, true, true},
      {"only the failover SSL box ticked", 2, [](Form& f) { Remove(f, "USE_SSL"); }, true, false, true},
      {"the name must match exactly", 1, [](Form& f) {
         // The properly spelled field is taken out first, so if names were compared without regard
         // to case, the lower-case one would turn the setting on and the case would fail.
         Remove(f, "REFRESH_BROWSER");
         f.emplace_back("refresh_browser", "yes");
       }, false, true, true},
  };
  for (const Case& c : cases) {
    // Needed in each round, as the case before may have stored false. It has to come before
    // TabForm(), so that the fetched form carries the other boxes as true.
    web_.Kernel().ChangeSettings([](TSettings& s) {
      s.RefreshBrowser = true;
      s.UseSSL = true;
      s.UseSSL2 = true;
    });
    Form form = TabForm(c.tab);
    c.change(form);
    ASSERT_EQ(Post(form).status, 302) << c.what;
    const TSettings s = Stored();
    EXPECT_EQ(s.RefreshBrowser, c.refresh) << c.what;
    EXPECT_EQ(s.UseSSL, c.useSsl) << c.what;
    EXPECT_EQ(s.UseSSL2, c.useSsl2) << c.what;
  }
}

TEST_F(SettingsPages, NumbersAndTheBackupTimeAreReadWithTheirDefaultsAndMinimums) {
  struct Case {
    const char* field;
    const char* posted;
    // Reads the setting under test as a double, so that whole numbers and times fit into one
    // table.
    std::function<double(const TSettings&)> stored;
    double expected;
  };
  const auto raw = [](const TSettings& s) { return double(s.RawPeriod); };
  const auto events = [](const TSettings& s) { return double(s.EventPeriod); };
  const auto smtp = [](const TSettings& s) { return double(s.SMTPPort); };
  const auto smtp2 = [](const TSettings& s) { return double(s.SMTPPort2); };
  // Turns the fraction of a day into whole seconds. The rounding removes the floating-point
  // remainder and lets the result be compared exactly: 14:30 gives 52200.
  const auto backup = [](const TSettings& s) { return std::round(s.BackupTime * 86400); };
  // Text that is no number, or one too large such as 99999999999, gives the default: 7, 6 or 25
  // depending on the field. A readable number below the minimum is raised to 1 instead, so "0" and
  // "twelve" end differently. Times may have seconds or AM/PM, "2:05 PM" being 50700 seconds; an
  // impossible or unreadable time becomes midnight.
  const Case cases[] = {
      {"RAW_PERIOD", "0", raw, 1},
      {"RAW_PERIOD", "twelve", raw, 7},
      {"RAW_PERIOD", " 30 ", raw, 30},
      {"RAW_PERIOD", "99999999999", raw, 7},
      {"EVENT_PERIOD", "-4", events, 1},
      {"EVENT_PERIOD", "", events, 6},
      {"EVENT_PERIOD", "12", events, 12},
      {"SMTP_PORT", "x25", smtp, 25},
      {"SMTP_PORT", "587", smtp, 587},
      {"SMTP_PORT2", "", smtp2, 25},
      {"BACKUP_TIME", "14:30", backup, 14 * 3600 + 30 * 60},
      {"BACKUP_TIME", "02:05:09", backup, 2 * 3600 + 5 * 60 + 9},
      {"BACKUP_TIME", "2:05 PM", backup, 14 * 3600 + 5 * 60},
      {"BACKUP_TIME", "12:00 am", backup, 0},
      {"BACKUP_TIME", "24:00", backup, 0},
      {"BACKUP_TIME", "7:61", backup, 0},
      {"BACKUP_TIME", "soon", backup, 0},
  };
  for (const Case& c : cases) {
    // None of these starting values is expected by any case, so a save that left the setting alone
    // would be noticed.
    web_.Kernel().ChangeSettings([](TSettings& s) {
      s.RawPeriod = 2;
      s.EventPeriod = 2;
      s.SMTPPort = 2;
      s.SMTPPort2 = 2;
      s.BackupTime = 0.25;
    });
    // Comparing with std::string compares the characters; comparing the two const char* values
    // would compare addresses.
    Form form = TabForm(c.field == std::string("RAW_PERIOD") || c.field == std::string("EVENT_PERIOD") ? 4 : 2);
    Set(form, c.field, c.posted);
    ASSERT_EQ(Post(form).status, 302) << c.field << "=" << c.posted;
    EXPECT_EQ(c.stored(Stored()), c.expected) << c.field << "=" << c.posted;
  }
}

TEST_F(SettingsPages, AnEmptyPostStoresTheDefaults) {
  // Each of these values differs from the one expected afterwards, so every check below shows a
  // change made by the empty post.
  web_.Kernel().ChangeSettings([](TSettings& s) {
    s.SMTPServer = "mail";
    s.SMTPPort = 2;
    s.SMTPPort2 = 3;
    s.UseSSL = true;
    s.RefreshBrowser = true;
    s.HideAddressColumn = true;
    s.RawPeriod = 30;
    s.EventPeriod = 1;
    s.BackupTime = 0.5;
    s.BackupLocation = "/srv/backup";
  });
  LogIn("admin", "pw");
  // Posted with the log-in headers, since a user name is set at this point. The missing name and
  // password fields then clear the log-in, which is why the second post below gets by without
  // headers.
  HttpReply reply = web_.Request("POST", "/savesettings", headers_, "", "application/x-www-form-urlencoded");
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "main");
  TSettings s = Stored();
  EXPECT_EQ(s.SMTPServer, "");
  EXPECT_EQ(s.SMTPPort, 25);
  EXPECT_EQ(s.SMTPPort2, 25);
  EXPECT_FALSE(s.UseSSL);
  EXPECT_FALSE(s.RefreshBrowser);
  EXPECT_FALSE(s.HideAddressColumn);
  EXPECT_EQ(s.RawPeriod, 7);
  EXPECT_EQ(s.EventPeriod, 6);
  EXPECT_EQ(s.BackupTime, 0);
  EXPECT_EQ(s.BackupLocation, "");
  EXPECT_EQ(s.Username, "");
  EXPECT_EQ(s.Password, "");
  // A missing port counts as 1529. That equals the stored port here, so no change is seen and the
  // answer leads to the main page.
  EXPECT_EQ(s.HTTPPort, 1529);
  EXPECT_TRUE(s.ServiceStatus) << "settings the form does not carry are kept";

  // With another port stored, the empty post changes the port to 1529.
  web_.Kernel().ChangeSettings([](TSettings& t) { t.HTTPPort = 8080; });
  reply = web_.Request("POST", "/savesettings", {}, "", "application/x-www-form-urlencoded");
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Location"), "restart");
  EXPECT_EQ(Stored().HTTPPort, 1529);
}

TEST(SettingsTimeOfDay, IsShownAsHoursMinutesAndSecondsOfTheDay) {
  EXPECT_EQ(TimeOfDayText(0), "00:00:00");
  EXPECT_EQ(TimeOfDayText((23 * 3600 + 59 * 60 + 59) / 86400.0), "23:59:59");
  // The whole part counts days and only the fraction is the time: 0.75 of a day is 18 hours.
  EXPECT_EQ(TimeOfDayText(45000.75), "18:00:00") << "the date part is ignored";
  // 0.9999999 of a day is 86399.99 seconds, which rounds to 86400 and has to wrap to 00:00:00
  // instead of showing 24:00:00.
  EXPECT_EQ(TimeOfDayText(0.9999999), "00:00:00") << "rounds up to the next midnight";
  // The way to text and back loses no more than the fraction of a second; 0.3 is 25920 seconds,
  // shown as 07:12:00.
  EXPECT_EQ(ParseTimeOfDay(TimeOfDayText(0.3)), std::round(0.3 * 86400) / 86400);
}

// The real test runner behind the mail server test.
class ProbeRunServices final : public TestRunServices {
 public:
  explicit ProbeRunServices(const std::string& folder) { env_.programFolder = folder; }
  // The orl:: is needed: inside the class the plain name finds this member, which hides the free
  // function that takes the environment as well.
  int RunTest(TServerConnection& test, const TSettings& settings, int sequence) override {
    return orl::RunTest(test, settings, env_, sequence);
  }
  // Does nothing, so no action of a test runs while the mail pages are tried.
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts_; }

 private:
  ProbeEnvironment env_;
  FakeImpersonation accounts_;
};

// The options hold only a pointer, so the services have to outlive the kernel built from them.
WebTestKernel::Options WithProbes(ProbeRunServices& services) {
  WebTestKernel::Options options;
  options.runServices = &services;
  return options;
}

std::string Base64(const std::string& text) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder << text;
  // The encoder holds back bytes until a group of three is complete; closing it writes the last
  // group and any padding, so the result must not be read earlier.
  encoder.close();
  return out.str();
}

class SettingsMailTest : public SettingsPages {
 protected:
  SettingsMailTest() : SettingsPages(WithProbes(services_)) {}
  // Static because the base class, and with it the kernel, is built before the members of this
  // class and destroyed after them. An ordinary member would not exist yet when its address is
  // taken, and would be gone while the kernel still held the pointer.
  static inline ProbeRunServices services_{"/nonexistent/"};
};

TEST_F(SettingsMailTest, TestsThePostedServersAndStoresNothing) {
  // The stored server, user and SSL choice differ from what is posted below, so the results tell
  // which of the two was used. Only the password is meant to come from here.
  web_.Kernel().ChangeSettings([](TSettings& s) {
    s.SMTPServer = "stored.mail.test";
    s.SMTPUsername = "stored-user";
    s.SMTPPassword = "stored-pw";
    s.UseSSL = true;
    s.RawPeriod = 5;
  });
  const TSettings before = Stored();
  testing::SmtpScript script;
  // The posted user name is paired with the stored password, a combination that comes about only
  // if the server fills in the placeholder after reading the form.
  script.user = "mailer";
  script.password = "stored-pw";
  testing::SmtpTestServer primary(script);
  testing::SmtpTestServer failover({});
  // Kept in scope for the whole table, as the third case aims at its port.
  const testing::ClosedLoopbackPort refusing;
  const int closed = refusing.Port();

  struct Case {
    const char* what;
    std::string failoverServer;
    int failoverPort;
    bool failoverSsl;
    std::string results;
  };
  // The expected text lists the primary result first and the failover's after it. An empty
  // failover server gives no second line at all. Where a failover fails, the text stops at the
  // opening of the reason.
  const Case cases[] = {
      {"one server", "", 0, false, std::string(kPrimaryOk)},
      {"two servers", "127.0.0.1", failover.Port(), false, std::string(kPrimaryOk) + kFailoverOk},
      {"a failover that does not answer", "127.0.0.1", closed, false,
       std::string(kPrimaryOk) + kFailoverFailed + kReasonStart},
      {"SSL to a failover that speaks plain text", "127.0.0.1", failover.Port(), true,
       std::string(kPrimaryOk) + kFailoverFailed + kReasonStart},
  };
  for (const Case& c : cases) {
    // Fetched anew in each round; it shows the stored mail server again, because testing stores
    // nothing.
    Form form = TabForm(2);
    Set(form, "SMTP_SERVER", "127.0.0.1");
    Set(form, "SMTP_PORT", std::to_string(primary.Port()));
    Set(form, "SMTP_USERNAME", "mailer");  // the password field keeps the placeholder: the stored one is used
    Set(form, "SMTP_SERVER2", c.failoverServer);
    Set(form, "SMTP_PORT2", std::to_string(c.failoverPort));
    Set(form, "RAW_PERIOD", "0");
    Remove(form, "USE_SSL");  // only the failover box ticked: the primary is tested without SSL
    if (c.failoverSsl) Set(form, "USE_SSL2", "yes");
    else Remove(form, "USE_SSL2");
    form.emplace_back("TEST_MAIL_SETTINGS", "Test Mail Servers");
    const HttpReply reply = Post(form);
    ASSERT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(TabOf(reply.body), 2) << c.what;
    // A failed server's line is followed by its reason, which ends the result lines.
    const std::string ending = c.results.ends_with(kReasonStart) ? "" : "</p>";
    // Intro, two breaks and results are searched as one string, so nothing may stand between them.
    // On success the closing </p> is included, which rules out further lines such as a failover
    // result nobody asked for.
    const auto at = reply.body.find(std::string(kTabIntro[1]) + "<BR><BR>" + c.results + ending);
    EXPECT_NE(at, std::string::npos) << c.what << "\n" << reply.body.substr(0, 2000);
    if (ending.empty() && at != std::string::npos) {
      const std::string reason = reply.body.substr(at, reply.body.find("</p>", at) - at);
      // Measures what follows the last reason marker. More than seven characters are required, so
      // a marker with next to nothing behind it does not pass as a reason.
      EXPECT_GT(reason.size() - reason.rfind(kReasonStart), std::string(kReasonStart).size() + 7u)
          << c.what << ": a reason is given: " << reason;
    }
    const Form shown = FormOf(reply.body);
    EXPECT_EQ(Field(shown, "SMTP_SERVER"), "127.0.0.1") << "the page shows what was typed";
    EXPECT_EQ(Field(shown, "SMTP_USERNAME"), "mailer");
    EXPECT_EQ(Field(shown, "SMTP_PASSWORD"), kStoredPasswordPlaceholder);
    // The posted 0 comes back as 1: the page shows the form after the minimums were applied, while
    // the stored 5 stays untouched.
    EXPECT_EQ(Field(shown, "RAW_PERIOD"), "1");
    EXPECT_EQ(reply.body.find("stored-pw"), std::string::npos);
    const TSettings after = Stored();
    EXPECT_EQ(after.SMTPServer, before.SMTPServer) << c.what;
    EXPECT_EQ(after.RawPeriod, 5) << c.what;
    EXPECT_EQ(web_.Kernel().Settings().SMTPServer, "stored.mail.test") << "the working settings stay as stored";
  }
  // The log-in travels in Base64, so that form is looked for in what the server received.
  EXPECT_TRUE(primary.Received(Base64("mailer"))) << "the primary server got the log-in";
  EXPECT_TRUE(primary.Received(Base64("stored-pw"))) << "the placeholder stands for the stored password";
  // Two of the cases aim at this server, but only one connection is demanded.
  EXPECT_GE(failover.Connections(), 1);

  // A fresh request shows the stored values again, so the tested ones lived only in the answers to
  // those posts.
  const Form afterwards = FormOf(Page("?CURRENT_PAGE=2").body);
  EXPECT_EQ(Field(afterwards, "SMTP_SERVER"), "stored.mail.test");
  EXPECT_EQ(Field(afterwards, "SMTP_USERNAME"), "stored-user");
  EXPECT_EQ(Field(afterwards, "RAW_PERIOD"), "5");
}

TEST_F(SettingsMailTest, AServerThatDoesNotAnswerGivesTheFailureText) {
  Form form = TabForm(2);
  Set(form, "SMTP_SERVER", "127.0.0.1");
  const testing::ClosedLoopbackPort refusing;
  Set(form, "SMTP_PORT", std::to_string(refusing.Port()));
  // Without a second server the page must not mention a failover, which the last check makes sure
  // of.
  Set(form, "SMTP_SERVER2", "");
  form.emplace_back("TEST_MAIL_SETTINGS", "Test Mail Servers");
  const HttpReply reply = Post(form);
  ASSERT_EQ(reply.status, 200);
  // Has to be an ASSERT, because the position found is used to cut out the reason below.
  const auto at = reply.body.find(std::string("<BR><BR>") + kPrimaryFailed + kReasonStart);
  ASSERT_NE(at, std::string::npos) << reply.body;
  const std::string reason = reply.body.substr(at, reply.body.find("</p>", at) - at);
  EXPECT_NE(reason.find("refused"), std::string::npos) << "says why the server failed: " << reason;
  EXPECT_EQ(reply.body.find("Failover connection"), std::string::npos);
}

}  // namespace
}  // namespace orl
