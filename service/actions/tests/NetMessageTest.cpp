/*
 * Tests net messages in two layers. The first part splits recipient lists and runs SendNetMessage
 * with the fixture's recording messenger; the second gives UtmpMessenger login records and a
 * pseudo-terminal of its own and reads back the bytes that arrive. The layers meet in the return
 * value of Messenger::Send: an empty string means delivered, and any other text is the error that
 * SendNetMessage puts behind its prefix while it returns 1.
 */
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/actions/NetMessageAction.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/platform/linux/UtmpMessenger.h"

namespace orl::testing {
namespace {

// One list and the names it must split into, in order.
struct SplitCase {
  std::string list;
  std::vector<std::string> expected;
};

class SplitRecipients : public ::testing::TestWithParam<SplitCase> {};

// Passing the list as the message shows the input in a failure, as the test name carries just an
// index.
TEST_P(SplitRecipients, SplitsLikeACommaList) {
  EXPECT_EQ(SplitRecipientList(GetParam().list), GetParam().expected) << GetParam().list;
}

// Blanks, tabs and commas all separate, and a run of them yields no empty name. Quotes keep blanks
// inside a name, and a doubled quote within them stands for one: the row with say and hi gives the
// name say "hi" and then x. If the closing quote is missing, the rest of the list is the name.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitRecipients,
    ::testing::Values(SplitCase{"alice bob", {"alice", "bob"}}, SplitCase{"alice,bob", {"alice", "bob"}},
                      SplitCase{" alice ,  bob\t", {"alice", "bob"}},
                      SplitCase{"\"Domain Admins\",bob", {"Domain Admins", "bob"}},
                      SplitCase{"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}}, SplitCase{"", {}},
                      SplitCase{" , ,, ", {}}, SplitCase{"\"unterminated name", {"unterminated name"}},
                      SplitCase{"a=1 \"msg=two words\"", {"a=1", "msg=two words"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "case" + std::to_string(info.index); });

class NetMessageTest : public ActionFixture {};

// The names are served in list order, and each gets the same text with the fixed prefix in front.
TEST_F(NetMessageTest, OneMessagePerName) {
  std::string lastMessage;
  EXPECT_EQ(SendNetMessage(env_, &lastMessage, "alice bob", "Web is down"), 0);
  ASSERT_EQ(messenger_.sent.size(), 2u);
  EXPECT_EQ(messenger_.sent[0].name, "alice");
  EXPECT_EQ(messenger_.sent[1].name, "bob");
  EXPECT_EQ(messenger_.sent[0].text, "Orbeline says: \r\n\r\nWeb is down");
  EXPECT_EQ(messenger_.sent[1].text, messenger_.sent[0].text);
  EXPECT_EQ(lastMessage, "");
}

// The refused name stands first, so the test would notice if the loop stopped there. The fake
// messenger records refused sends too, hence two entries. One failure is enough for result 1.
TEST_F(NetMessageTest, RefusedNameFailsButOthersStillGetIt) {
  messenger_.refused = {"ghost"};
  std::string lastMessage;
  EXPECT_EQ(SendNetMessage(env_, &lastMessage, "ghost,alice", "m"), 1);
  EXPECT_EQ(messenger_.sent.size(), 2u);
  EXPECT_EQ(lastMessage, "Net send action failed, error: No such device or address");
}

// A list without a name is reported as a failure, since a silent success would hide a wrong
// setting.
TEST_F(NetMessageTest, SeparatorsOnlyIsAFailure) {
  std::string lastMessage;
  EXPECT_EQ(SendNetMessage(env_, &lastMessage, " , ", "m"), 1);
  EXPECT_TRUE(messenger_.sent.empty());
  EXPECT_EQ(lastMessage, "Net send action failed, error: no recipient given");
}

TEST_F(NetMessageTest, TextAndNamesAreCutAt2001Characters) {
  const std::string longName(2500, 'n');
  // Two-byte characters: the cut counts characters, not bytes, and never splits one.
  std::string message;
  for (int i = 0; i < 3000; ++i) message += "\xC3\xA9";
  EXPECT_EQ(SendNetMessage(env_, nullptr, longName, message), 0);
  ASSERT_EQ(messenger_.sent.size(), 1u);
  EXPECT_EQ(messenger_.sent[0].name, std::string(2001, 'n'));
  const std::string prefix = "Orbeline says: \r\n\r\n";
  const std::string& text = messenger_.sent[0].text;
  // The limit covers prefix and message together. The prefix has 19 characters, which leaves 2001
  // - 19 = 1982 characters of two bytes each, so the text has 19 + 3964 = 3983 bytes.
  EXPECT_EQ(text.size(), prefix.size() + 2 * (2001 - prefix.size()));
  // The last two bytes form one complete character, so the cut did not fall inside it.
  EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
}

// Stands for a messenger that throws instead of returning an error text.
class ThrowingMessenger : public Messenger {
 public:
  std::string Send(const std::string&, const std::string&) override { throw std::runtime_error("bus gone"); }
};

// An exception must not leave SendNetMessage. Its text takes the place of the returned error, and
// the result is 1 as for a refusal.
TEST_F(NetMessageTest, ErrorOnTheWayIsCaught) {
  ThrowingMessenger throwing;
  // The fixture's env_ is tied to the recording messenger, so this test needs an environment of
  // its own.
  ActionEnvironment env(imp_, throwing, "/");
  std::string lastMessage;
  EXPECT_EQ(SendNetMessage(env, &lastMessage, "alice", "m"), 1);
  EXPECT_EQ(lastMessage, "Net send action failed, error: bus gone");
}

// ---------------------------------------------------------------------------------------------------
// Delivery to terminals, through login records written by the test and a pseudo-terminal it owns.

class UtmpMessengerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("orl-utmp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    utmp_ = (folder_ / "utmp").string();
    // The records must carry the name that the tests pass to Send, so both use the account the
    // test runs under. getpwuid returns static storage, which is why the name is copied.
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    me_ = pw->pw_name;

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    // grantpt and unlockpt have to come before the slave side is opened.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slavePath_ = ::ptsname(master_);
    // Line() removes exactly these five characters, so the path must start with them.
    ASSERT_EQ(slavePath_.rfind("/dev/", 0), 0u);
    // Keep the slave open in raw mode so that the bytes arrive at the master unchanged.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &tio), 0);
    // The group's write permission is the sign that the user accepts messages.
    // MessagesSwitchedOffAreRespected takes it away again.
    ASSERT_EQ(::chmod(slavePath_.c_str(), 0620), 0);
  }
  // Runs even if an ASSERT in SetUp stopped halfway, so the descriptors start at -1 and are closed
  // only if they were opened.
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    std::filesystem::remove_all(folder_);
  }

  // The fields have a fixed size and need no closing zero when they are full, so strncpy fits
  // here: it pads a short name with zeros and cuts a long one.
  static utmpx Record(short type, const std::string& user, const std::string& line) {
    utmpx r{};
    r.ut_type = type;
    r.ut_pid = ::getpid();
    std::strncpy(r.ut_user, user.c_str(), sizeof r.ut_user);
    std::strncpy(r.ut_line, line.c_str(), sizeof r.ut_line);
    return r;
  }
  // A utmp file is a plain sequence of these structures, so they are written as raw bytes. Each
  // call replaces the earlier content.
  void WriteRecords(const std::vector<utmpx>& records) {
    std::ofstream out(utmp_, std::ios::binary | std::ios::trunc);
    for (const auto& r : records) out.write(reinterpret_cast<const char*>(&r), sizeof r);
  }
  std::string Line() const { return slavePath_.substr(5); }  // "pts/N"

  // Collects output until the terminal has been quiet for 200 ms. An empty result therefore means
  // that nothing arrived, on which the tests of refused messages depend.
  std::string ReadMaster() {
    std::string got;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  std::filesystem::path folder_;
  std::string utmp_;
  std::string me_;
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;
};

// The record of the other user comes first and must be passed over. The text arrives framed by a
// new line with a bell and a closing line break, and the escape character is shown as ^[ so that
// it cannot change the terminal's colour.
TEST_F(UtmpMessengerTest, WritesToTheUsersTerminal) {
  WriteRecords({Record(USER_PROCESS, "someoneelse", "tty9"), Record(USER_PROCESS, me_, Line())});
  UtmpMessenger messenger(utmp_, "/dev/");
  EXPECT_EQ(messenger.Send(me_, "Orbeline says: \r\n\r\nWeb is \x1b[31mdown"), "");
  EXPECT_EQ(ReadMaster(), "\r\n\aOrbeline says: \r\n\r\nWeb is ^[[31mdown\r\n");
}

// The ghost has a record, but one of a session that has ended, which does not count as logged in.
// The empty name must not match any record either.
TEST_F(UtmpMessengerTest, NameWithoutTerminalIsAnError) {
  WriteRecords({Record(USER_PROCESS, me_, Line()), Record(DEAD_PROCESS, "ghost", "pts/77")});
  UtmpMessenger messenger(utmp_, "/dev/");
  EXPECT_EQ(messenger.Send("ghost", "x"), std::strerror(ENXIO));
  EXPECT_EQ(messenger.Send("", "x"), std::strerror(ENXIO));
  EXPECT_EQ(ReadMaster(), "");
}

// Mode 0600 lacks the group's write permission. The test process owns the terminal and could still
// write to it, so the messenger has to look at the permission itself.
TEST_F(UtmpMessengerTest, MessagesSwitchedOffAreRespected) {
  WriteRecords({Record(USER_PROCESS, me_, Line())});
  ASSERT_EQ(::chmod(slavePath_.c_str(), 0600), 0);
  UtmpMessenger messenger(utmp_, "/dev/");
  EXPECT_EQ(messenger.Send(me_, "x"), std::strerror(EACCES));
  EXPECT_EQ(ReadMaster(), "");
}

// The line "../utmp" would lead out of the device folder and is dropped from the list. The other
// name is kept there, but turns out to be an ordinary file when it comes to writing, so it stays
// empty and the result is the same as without a terminal.
TEST_F(UtmpMessengerTest, OnlyTerminalsAreWritten) {
  const std::string devices = (folder_ / "dev").string() + "/";
  std::filesystem::create_directories(devices);
  { std::ofstream(devices + "notaterminal") << ""; }
  WriteRecords({Record(USER_PROCESS, me_, "notaterminal"), Record(USER_PROCESS, me_, "../utmp")});
  UtmpMessenger messenger(utmp_, devices);
  EXPECT_EQ(messenger.TerminalsOf(me_), std::vector<std::string>{"notaterminal"});
  EXPECT_EQ(messenger.Send(me_, "x"), std::strerror(ENXIO));
  EXPECT_EQ(std::filesystem::file_size(devices + "notaterminal"), 0u);
}

// A missing record file is treated like one without a matching login, not as an error of its own.
TEST_F(UtmpMessengerTest, MissingRecordsMeanNoTerminal) {
  UtmpMessenger messenger((folder_ / "absent").string(), "/dev/");
  EXPECT_EQ(messenger.Send(me_, "x"), std::strerror(ENXIO));
}

// A CR LF pair stays one line break, a lone LF gains a CR, and the tab passes. The bell becomes ^G
// and the delete character ^?. The literal is split after \x07 because the following e would
// otherwise be read as another hex digit.
TEST(UtmpMessengerText, ControlCharactersAreShownNotObeyed) {
  EXPECT_EQ(UtmpMessenger::TerminalText("a\r\nb\nc\td\x07" "e\x7f"), "\r\n\aa\r\nb\r\nc\td^Ge^?\r\n");
}

}  // namespace
}  // namespace orl::testing
