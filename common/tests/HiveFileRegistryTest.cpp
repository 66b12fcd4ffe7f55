/*
 * Drives HiveFileRegistry against real files in a temporary program folder. The usual pattern is
 * to write through one instance and read through a second one on the same path, so that the file
 * itself is checked and not only what the writer holds in memory. Other tests put text, special
 * files or nothing at all at the path and check that reads and writes react without destroying
 * what is there. The last test covers how the path of the machine hive is chosen.
 */
#include "common/HiveFileRegistry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

const char kKey[] = "Software\\YAR Software, Inc.\\Orbeline\\Settings";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own folder and a hive on the path inside it. folder_ must stay declared
// before hive_, because members are initialised in that order and hive_ takes its path from
// folder_.
class HiveFileRegistryTest : public ::testing::Test {
 protected:
  testing::TempProgramFolder folder_{false, false};
  HiveFileRegistry hive_{folder_.HivePath(), "HKEY_LOCAL_MACHINE"};
};

TEST_F(HiveFileRegistryTest, EveryKindRoundTripsThroughTheFile) {
  hive_.WriteString(kKey, "Text", "a \"quoted\" back\\slash");
  // A negative number is stored as its 32-bit two's complement: -7 becomes fffffff9 in the file
  // and must come back as -7.
  hive_.WriteInteger(kKey, "Number", -7);
  hive_.WriteBinary(kKey, "Bytes", {0x00, 0xff, 0x10});
  hive_.WriteMultiString(kKey, "List", {"one", "zwei \xc3\xbc", "three"});

  // The second instance knows only what reached the file. Looking up "text" and "NUMBER" shows
  // that value names ignore case, while ValueNames returns them as written and in the order of
  // writing.
  HiveFileRegistry again(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(again.ReadString(kKey, "text"), "a \"quoted\" back\\slash");
  EXPECT_EQ(again.ReadInteger(kKey, "NUMBER"), -7);
  EXPECT_EQ(again.ReadBinary(kKey, "Bytes"), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(again.ReadMultiString(kKey, "List"), (std::vector<std::string>{"one", "zwei \xc3\xbc", "three"}));
  EXPECT_EQ(again.ValueNames(kKey), (std::vector<std::string>{"Text", "Number", "Bytes", "List"}));

  const std::string text = ReadFile(folder_.HivePath());
  // rfind with position 0 matches only at the very start, so the header has to be the first thing
  // in the file.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\YAR Software, Inc.\\Orbeline\\Settings]"), std::string::npos);
  EXPECT_NE(text.find("\"Number\"=dword:fffffff9"), std::string::npos);
  EXPECT_NE(text.find("\"Bytes\"=hex:00,ff,10"), std::string::npos);
}

// The hive is a text file read by lines, so a raw line break inside a name would cut its entry in
// two unless the writer escapes it. Quotes and backslashes would likewise end or change the name.
TEST_F(HiveFileRegistryTest, NamesWithLineBreaksAndEscapesRoundTrip) {
  const std::string names[] = {"carriage\rreturn", "line\nfeed", "back\\slash \"quoted\""};
  for (const auto& name : names) hive_.WriteString(kKey, name, "v " + name);
  hive_.WriteInteger(kKey, "Other", 1);  // the file is written again with every name in it

  HiveFileRegistry again(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(again.ValueNames(kKey), (std::vector<std::string>{names[0], names[1], names[2], "Other"}));
  for (const auto& name : names) EXPECT_EQ(again.ReadString(kKey, name), "v " + name);
}

// The typed reads do not convert: an integer read as a string or as binary throws, just as a
// missing value does. ValueKind and ValueExists are the calls that answer without a matching type.
TEST_F(HiveFileRegistryTest, ReadingAnotherKindOrAMissingValueIsAnError) {
  hive_.WriteInteger(kKey, "Port", 25);
  EXPECT_THROW(hive_.ReadString(kKey, "Port"), RegistryError);
  EXPECT_THROW(hive_.ReadBinary(kKey, "Port"), RegistryError);
  EXPECT_THROW(hive_.ReadInteger(kKey, "Missing"), RegistryError);
  EXPECT_EQ(hive_.ValueKind(kKey, "Port"), RegistryKind::Integer);
  EXPECT_FALSE(hive_.ValueExists(kKey, "Missing"));
}

TEST_F(HiveFileRegistryTest, KeysAndSubKeys) {
  EXPECT_FALSE(hive_.KeyExists(kKey));
  hive_.CreateKey(kKey);
  EXPECT_TRUE(hive_.KeyExists(kKey));
  // Creating a deep key makes its parents exist too, and key names are matched without regard to
  // case.
  EXPECT_TRUE(hive_.KeyExists("software\\yar software, inc."));
  hive_.CreateKey("Software\\YAR Software, Inc.\\Orbeline\\Other");
  // Other was created after Settings but is listed first, so the names do not come in order of
  // creation.
  EXPECT_EQ(hive_.SubKeyNames("Software\\YAR Software, Inc.\\Orbeline"),
            (std::vector<std::string>{"Other", "Settings"}));
  // Deleting a value that does not exist reports false and does not throw.
  EXPECT_TRUE(hive_.DeleteValue(kKey, "x") == false);
}

TEST_F(HiveFileRegistryTest, ChangesByAnotherWriterAreSeen) {
  hive_.WriteString(kKey, "A", "1");
  HiveFileRegistry other(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  other.WriteString(kKey, "A", "2");
  // hive_ wrote "1" itself, so it must notice that the file has changed since and not answer from
  // its own copy.
  EXPECT_EQ(hive_.ReadString(kKey, "A"), "2");
  // A hand edit of the file is seen as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the next read. The edit uses CRLF line ends and a hex list continued after a backslash, whose
  // bytes 01 and 02,03 must join into one value.
  std::ofstream(folder_.HivePath()) << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" << kKey
                                    << "]\r\n\"A\"=\"edited\"\r\n\"Long\"=hex:01,\\\r\n  02,03\r\n";
  EXPECT_EQ(hive_.ReadString(kKey, "A"), "edited");
  EXPECT_EQ(hive_.ReadBinary(kKey, "Long"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(HiveFileRegistryTest, MalformedFileIsAnErrorWithItsLineAndIsNeverOverwritten) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dword:xyz\n", "line 4"},
      {"REGEDIT4\n", "line 1"},
      {"", "line 1"},
      {"\n; only a comment\n\n", "line 4"},
      {"Windows Registry Editor Version 5.00\n\"A\"=\"outside\"\n", "line 2"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software]\n", "line 2"},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"open\n", "line 3"},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=hex:01,zz\n", "line 3"},
  };
  for (const auto& c : cases) {
    std::ofstream(folder_.HivePath(), std::ios::trunc) << c.text;
    HiveFileRegistry fresh(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
    try {
      fresh.ReadString("Software", "A");
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const RegistryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
    }
    // A write has to read the existing file first and give up when that fails; otherwise it would
    // replace text that someone could still repair by hand.
    EXPECT_THROW(fresh.WriteString("Software", "B", "x"), RegistryError);
    EXPECT_EQ(ReadFile(folder_.HivePath()), c.text) << "a malformed hive must stay as it is";
  }
}

// A key with many values is read whole; a name given twice keeps its last value, whatever its case.
TEST_F(HiveFileRegistryTest, AKeyWithManyValuesKeepsTheLastOfEachName) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n";
  // Value i holds i % 10, so V19999 holds 9 and V18 starts as 8. The numbers also have fewer than
  // eight digits, which the reader must accept.
  for (int i = 0; i < 20000; ++i) text += "\"V" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
  // "v17" replaces V17 in its place, string for integer, so the count stays 20000. The SOFTWARE
  // section is the same key as Software and changes V18 to 0xffff, while V17 under Other is a
  // separate value.
  text += "\"v17\"=\"later\"\n[HKEY_LOCAL_MACHINE\\Other]\n\"V17\"=dword:1\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"V18\"=dword:0000ffff\n";
  std::ofstream(folder_.HivePath(), std::ios::trunc) << text;
  const auto names = hive_.ValueNames("Software");
  ASSERT_EQ(names.size(), 20000u);
  EXPECT_EQ(names[18], "V18") << "a value keeps its place";
  EXPECT_EQ(hive_.ReadString("Software", "V17"), "later");
  EXPECT_EQ(hive_.ReadInteger("Software", "v18"), 0xffff) << "a later section of the same key adds to it";
  EXPECT_EQ(hive_.ReadInteger("Software", "V19999"), 9);
  EXPECT_EQ(hive_.ReadInteger("Other", "V17"), 1);
}

// Only a regular file of at most 16 MiB is read as the hive; anything else is an error that says why,
// at once (a FIFO would block the reader, a link to /dev/zero would fill the memory).
TEST_F(HiveFileRegistryTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
      {"a file over 16 MiB",
       [](const std::string& p) {
         std::ofstream(p) << "Windows Registry Editor Version 5.00\n";
         // Growing the file to one byte over the limit writes no real data. Its header is valid,
         // so the size is the only reason left to refuse it.
         std::filesystem::resize_file(p, 16 * 1024 * 1024 + 1);
       },
       "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a folder of its own, since creating a link, FIFO or directory fails when the
    // path is already taken.
    testing::TempProgramFolder folder(false, false);
    c.make(folder.HivePath());
    HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
    try {
      hive.ReadString("Software", "A");
      ADD_FAILURE() << "read without an error";
    } catch (const RegistryError& e) {
      // The message must give both the reason and the path, so that an administrator can find the
      // file concerned.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(folder.HivePath()), std::string::npos) << e.what();
    }
    EXPECT_THROW(hive.WriteString("Software", "A", "x"), RegistryError) << "never replaced";
  }
}

TEST_F(HiveFileRegistryTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own instance, so writers must be kept apart between instances and not
      // just within one. Each write must also keep what the others stored: 4 threads with 10
      // distinct names give 40 values, and a write based on an old copy would leave fewer.
      HiveFileRegistry own(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
      for (int i = 0; i < 10; ++i) own.WriteInteger(kKey, "T" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(hive_.ValueNames(kKey).size(), 40u);
}

TEST_F(HiveFileRegistryTest, AWriteCreatesAMissingRegistryFolder) {
  struct Case {
    const char* name;
    std::function<void(HiveFileRegistry&)> write;
  };
  const Case cases[] = {
      {"CreateKey", [](HiveFileRegistry& h) { h.CreateKey(kKey); }},
      {"WriteInteger", [](HiveFileRegistry& h) { h.WriteInteger(kKey, "HTTPPort", 1529); }},
      {"WriteValues", [](HiveFileRegistry& h) { h.WriteValues(kKey, {RegistryValue::String("SMTPServer", "x")}); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every case a folder that does not exist yet; with a shared one, the first
    // write would create it for the cases that follow.
    const std::string folder = folder_.Path() + "new" + std::to_string(n++) + "/registry/";
    HiveFileRegistry hive(folder + "HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE");
    EXPECT_FALSE(hive.KeyExists(kKey)) << "reading a missing folder finds nothing";
    EXPECT_FALSE(std::filesystem::exists(folder)) << "and creates nothing";
    // Each of the three write calls has to create the missing folders by itself, without an
    // earlier CreateKey.
    ASSERT_NO_THROW(c.write(hive));
    EXPECT_TRUE(hive.KeyExists(kKey));
    HiveFileRegistry again(folder + "HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(again.KeyExists(kKey)) << "the hive file was written";
  }
}

// A hive deleted while the program runs: the next settings write must bring back the keys the program
// only read, or stored passwords would no longer unscramble after a restart with another key phrase.
TEST_F(HiveFileRegistryTest, AHiveDeletedWhileRunningIsWrittenBackWhole) {
  const char kSecurity[] = "Software\\YAR Software, Inc.\\Orbeline\\Security";
  struct Case {
    const char* name;
    std::function<void(const std::string& hivePath)> remove;
  };
  const Case cases[] = {
      {"the file", [](const std::string& p) { std::filesystem::remove(p); }},
      {"the registry folder",
       [](const std::string& p) { std::filesystem::remove_all(std::filesystem::path(p).parent_path()); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.Path() + "gone" + std::to_string(n++) + "/registry/HKEY_LOCAL_MACHINE.reg";
    {
      HiveFileRegistry byHand(path, "HKEY_LOCAL_MACHINE");  // an administrator's own key phrase
      byHand.WriteString(kSecurity, "PasswordKeyPhrase", "a phrase set by hand");
      byHand.WriteInteger(kKey, "HTTPPort", 1529);
    }
    HiveFileRegistry running(path, "HKEY_LOCAL_MACHINE");
    // These reads come before the removal because they load the file into the instance. That image
    // is all that is left to restore from once the file is gone.
    ASSERT_EQ(running.ReadString(kSecurity, "PasswordKeyPhrase"), "a phrase set by hand");
    ASSERT_EQ(running.ReadInteger(kKey, "HTTPPort"), 1529);

    c.remove(path);
    EXPECT_EQ(running.ReadString(kSecurity, "PasswordKeyPhrase"), "a phrase set by hand")
        << "reads keep the last image";
    // The call names values of the Settings key only, yet the phrase under Security must be in the
    // new file as well: the whole image is written, not just the key being changed.
    running.WriteValues(kKey, {RegistryValue::Integer("HTTPPort", 1530), RegistryValue::String("SMTPServer", "m")});

    HiveFileRegistry afterRestart(path, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(afterRestart.ReadString(kSecurity, "PasswordKeyPhrase"), "a phrase set by hand");
    EXPECT_EQ(afterRestart.ReadInteger(kKey, "HTTPPort"), 1530);
    EXPECT_EQ(afterRestart.ReadString(kKey, "SMTPServer"), "m");

    // A file put back by someone else is read again, not overwritten by the image.
    std::filesystem::remove(path);
    {
      // The new file has no Security key, so the phrase must disappear from running too. The dword
      // is hexadecimal: 00000050 is port 80.
      std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" << kKey
                          << "]\n\"HTTPPort\"=dword:00000050\n";
    }
    EXPECT_EQ(running.ReadInteger(kKey, "HTTPPort"), 80);
    EXPECT_FALSE(running.ValueExists(kSecurity, "PasswordKeyPhrase"));
  }
}

TEST(HiveFileRegistryPath, EnvironmentNamesAnotherFolder) {
  // Cleared first so that a value inherited from the shell cannot decide the result, and again at
  // the end because the environment is shared by the whole test process.
  unsetenv("ORL_REGISTRY_DIR");
  EXPECT_EQ(HiveFileRegistry::MachineHivePath("/opt/orbeline/"), "/opt/orbeline/registry/HKEY_LOCAL_MACHINE.reg");
  setenv("ORL_REGISTRY_DIR", "/tmp/hives", 1);
  // The variable replaces the registry folder itself, so no "registry" part is added, and a
  // missing final slash is supplied.
  EXPECT_EQ(HiveFileRegistry::MachineHivePath("/opt/orbeline/"), "/tmp/hives/HKEY_LOCAL_MACHINE.reg");
  unsetenv("ORL_REGISTRY_DIR");
}

}  // namespace
}  // namespace orl
