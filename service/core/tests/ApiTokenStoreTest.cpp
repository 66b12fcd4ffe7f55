/*
 * Runs the token store against a hive file in a temporary folder: tokens are created, verified,
 * listed and revoked, and bad names, rights and tokens are refused. The fixture's store writes
 * through hive_, and some tests open a second registry on the same file to see what another
 * process would see. A token reads as "orl_", then an id of kIdChars characters, then the secret,
 * and several tests cut or alter it at those borders. One test swaps in its own random source to
 * force two tokens with the same id.
 */
#include "service/core/ApiTokenStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/HiveFileRegistry.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

using Right = ApiTokenStore::Right;

constexpr double kNow = 46000.5;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ApiTokenStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters: hive_ needs the path from folder_, and store_ works on
  // hive_. They are built top down and destroyed in reverse.
  testing::TempProgramFolder folder_{false, false};
  HiveFileRegistry hive_{folder_.HivePath(), "HKEY_LOCAL_MACHINE"};
  ApiTokenStore store_{hive_};

  // Creates a token that the test takes for granted. A refusal is recorded as a failure but
  // doesn't stop the test, which then goes on with the token that came back.
  std::string MustCreate(const std::string& name, Right right) {
    const auto created = store_.Create(name, right, kNow);
    EXPECT_EQ(created.error, "");
    return created.token;
  }
};

TEST_F(ApiTokenStoreTest, CreatedTokenVerifiesWithItsRightUntilRevoked) {
  const std::string reader = MustCreate("scraper", Right::kRead);
  const std::string writer = MustCreate("deploy script", Right::kWrite);
  ASSERT_EQ(reader.size(), ApiTokenStore::kTokenLength);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(reader.rfind("orl_", 0), 0u);
  EXPECT_NE(reader, writer);

  EXPECT_EQ(store_.Verify(reader), Right::kRead);
  EXPECT_EQ(store_.Verify(writer), Right::kWrite);

  const auto list = store_.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "scraper");
  EXPECT_EQ(list[0].right, Right::kRead);
  EXPECT_DOUBLE_EQ(list[0].created, kNow);
  EXPECT_EQ(list[1].name, "deploy script");
  EXPECT_EQ(list[1].right, Right::kWrite);

  EXPECT_TRUE(store_.Revoke("SCRAPER")) << "names compare without regard to case";
  EXPECT_EQ(store_.Verify(reader), std::nullopt);
  EXPECT_EQ(store_.Verify(writer), Right::kWrite);
  EXPECT_FALSE(store_.Revoke("scraper")) << "already gone";
  EXPECT_FALSE(store_.Revoke("never made"));
}

TEST_F(ApiTokenStoreTest, BadAndTakenNamesAreRefusedAndStoreNothing) {
  MustCreate("taken", Right::kRead);
  const std::string cases[] = {
      "",                        // empty
      std::string(65, 'a'),      // too long
      "tab\there",               // control character
      "line\nbreak",
      " leading",
      "trailing ",
      "caf\xc3\xa9",             // beyond ASCII
      "taken",                   // duplicate
      "TAKEN",                   // duplicate in another case
  };
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    const auto created = store_.Create(name, Right::kWrite, kNow);
    EXPECT_EQ(created.token, "");
    EXPECT_NE(created.error, "");
  }
  // Only "taken" is there, so no refused name left an entry behind.
  EXPECT_EQ(store_.List().size(), 1u);
  EXPECT_EQ(store_.Create(std::string(64, 'a'), Right::kRead, kNow).error, "") << "64 characters are allowed";
  EXPECT_EQ(store_.Create("quote \" and \\ backslash", Right::kRead, kNow).error, "");
  // A second registry on the same file has to parse what was written. The three entries are
  // "taken", the name of 64 characters and the one with quotes.
  HiveFileRegistry reread(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(ApiTokenStore(reread).List().size(), 3u) << "names with quotes read back from the file";
}

TEST_F(ApiTokenStoreTest, RightsParseInAnyCaseAndNothingElse) {
  EXPECT_EQ(ApiTokenStore::ParseRight("read"), Right::kRead);
  EXPECT_EQ(ApiTokenStore::ParseRight("WRITE"), Right::kWrite);
  // " read" shows that blanks aren't trimmed, and "readwrite" that a right at the start of a
  // longer word isn't enough.
  for (const char* bad : {"", "rw", "readwrite", "admin", " read"}) EXPECT_EQ(ApiTokenStore::ParseRight(bad), std::nullopt) << bad;
}

TEST_F(ApiTokenStoreTest, MalformedOrAlteredTokensAreRefused) {
  const std::string token = MustCreate("t", Right::kWrite);
  std::string wrongSecret = token;
  // Choosing between two letters makes sure the character really changes, whatever the random
  // token ended with.
  wrongSecret.back() = wrongSecret.back() == 'A' ? 'B' : 'A';  // right prefix and id, wrong secret
  std::string wrongId = token;
  // Index 5 lies in the id, because the prefix takes 0 to 3. The secret stays right, so only the
  // id can cause the refusal.
  wrongId[5] = wrongId[5] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "",
      "orl_",
      wrongSecret,
      wrongId,
      token.substr(0, token.size() - 1),
      token + "A",
      "xrl_" + token.substr(4),
      token.substr(0, token.size() - 1) + "=",  // not base64url
      token.substr(0, token.size() - 1) + "\xff",
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(store_.Verify(bad), std::nullopt);
  }
  // The untouched token still passes, so the refusals above come from the alterations and not from
  // a store that refuses everything.
  EXPECT_EQ(store_.Verify(token), Right::kWrite);
}

TEST_F(ApiTokenStoreTest, TheHiveHoldsNoSecretOnlyASaltedHash) {
  const std::string a = MustCreate("a", Right::kRead);
  const std::string b = MustCreate("b", Right::kRead);
  const std::string text = ReadText(folder_.HivePath());
  for (const auto& token : {a, b}) {
    // Skips the four characters of "orl_" and the id, which leaves the secret alone.
    const std::string secret = token.substr(4 + ApiTokenStore::kIdChars);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(secret.substr(0, 16)), std::string::npos) << "not even a part of it";
  }
  // Each token has its own salt, so the stored hashes differ even where the rights are the same.
  const std::string storedA = hive_.ReadString(ApiTokenStore::HiveKey(), "a");
  const std::string storedB = hive_.ReadString(ApiTokenStore::HiveKey(), "b");
  // Compares the 32 characters just before the last semicolon of each stored value. A value
  // without a semicolon would make substr throw and so fail the test.
  EXPECT_NE(storedA.substr(storedA.rfind(';') - 32, 32), storedB.substr(storedB.rfind(';') - 32, 32));
}

// A random source that repeats the same bytes for the id of every token and counts up for the
// rest, so two tokens share their whole beginning ("orl_" + id) and differ only in the secret.
class RepeatingIds {
 public:
  void operator()(unsigned char* bytes, std::size_t count) {
    // A request for 9 bytes is taken to be the one for the id, so the store must go on asking for
    // the id in a call of that size.
    if (count == 9) {
      std::memset(bytes, 0x42, count);
      return;
    }
    // The counter runs on between calls: the first call starts at 1 and the next continues where
    // it stopped, so the two secrets differ.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(++counter_);
  }

 private:
  unsigned counter_ = 0;
};

TEST_F(ApiTokenStoreTest, TokensSharingTheirBeginningEachGetTheirOwnRight) {
  RepeatingIds random;
  // The lambda holds random by reference, so random is declared first and outlives the store.
  ApiTokenStore store(hive_, [&random](unsigned char* b, std::size_t n) { random(b, n); });
  const auto first = store.Create("first", Right::kRead, kNow);
  const auto second = store.Create("second", Right::kWrite, kNow);
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  // Checks the setup itself: 9 bytes make 12 base64url characters, and with the 4 of the prefix
  // that is 16. Without this shared beginning the checks below would prove nothing.
  ASSERT_EQ(first.token.substr(0, 16), second.token.substr(0, 16));
  ASSERT_NE(first.token, second.token);
  // A lookup that stopped at the first entry with a matching id would fail for one of these two
  // tokens.
  EXPECT_EQ(store.Verify(first.token), Right::kRead);
  EXPECT_EQ(store.Verify(second.token), Right::kWrite);
  ASSERT_TRUE(store.Revoke("second"));
  EXPECT_EQ(store.Verify(second.token), std::nullopt);
  EXPECT_EQ(store.Verify(first.token), Right::kRead);
}

TEST_F(ApiTokenStoreTest, AnotherProcessesChangeCountsAtOnceAndMalformedValuesAreSkipped) {
  // A second reader of the same file, as the service is for "ORL TOKEN".
  HiveFileRegistry serviceHive(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  // This store reads the hive while it is still empty, so an answer kept from then would miss the
  // token created next.
  ApiTokenStore service(serviceHive);
  EXPECT_TRUE(service.List().empty());
  const std::string token = MustCreate("late", Right::kRead);
  EXPECT_EQ(service.Verify(token), Right::kRead);
  // Two entries that aren't tokens, a text with a field of the wrong form and an integer, lie
  // beside the real one. They must neither be listed nor disturb its check.
  hive_.WriteString(ApiTokenStore::HiveKey(), "mangled", "1;write;0;short;00;00");
  hive_.WriteInteger(ApiTokenStore::HiveKey(), "number", 5);
  EXPECT_EQ(service.List().size(), 1u);
  EXPECT_EQ(service.Verify(token), Right::kRead);
  ASSERT_TRUE(store_.Revoke("late"));
  EXPECT_EQ(service.Verify(token), std::nullopt);
}

}  // namespace
}  // namespace orl
