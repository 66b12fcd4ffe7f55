// The table of test kinds: one row per stored number, and the rules every row keeps.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "common/TestKindTable.h"
#include "common/VTConstants.h"

namespace orl {
namespace {

TEST(TestKindTable, EveryStoredNumberHasItsRowInPlace) {
  const auto& rows = TestKindTable::All();
  // The lookups below rely on this size, so a mismatch ends the test here.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kTestKindCount));
  for (int k = 0; k < kTestKindCount; ++k) {
    SCOPED_TRACE(k);
    // ASSERT rather than EXPECT, because the next lines dereference the result.
    ASSERT_NE(TestKindTable::Find(k), nullptr);
    EXPECT_EQ(TestKindTable::Find(k)->Number(), k) << "row i is kind i";
    EXPECT_EQ(TestKindName(k), TestKindTable::Find(k)->name);
  }
  // Lookups outside 0 to kTestKindCount - 1 must give null instead of a neighbouring row;
  // kTestKindCount itself is the first number past the end.
  for (int k : {kFolderKind, -2, kTestKindCount, 1000}) EXPECT_EQ(TestKindTable::Find(k), nullptr) << k;
}

TEST(TestKindTable, EveryRowKeepsTheRules) {
  // Both sets live across the whole loop, so a word or list position used by two rows shows up at
  // the second one.
  std::set<std::string> keys;
  std::set<int> orders;
  for (const auto& row : TestKindTable::All()) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(std::string(row.name), "");
    EXPECT_FALSE(row.failConditions.empty()) << "every kind offers a fail condition";
    for (const auto& caption : row.failConditions) EXPECT_NE(caption, "") << "every condition has a label";
    EXPECT_TRUE(row.address.Applies()) << "every kind names its target";
    EXPECT_NE(std::string(row.address.help), "") << "the address explains itself";
    // These fields are optional, so a help text is demanded only from those that apply to the
    // kind.
    for (const KindField* field : {&row.port, &row.ssl, &row.user, &row.eventLog, &row.perfInstance, &row.perfCounter})
      if (field->Applies()) {
        EXPECT_NE(std::string(field->help), "") << field->label << " explains itself";
      }
    // Comparing two booleans checks both directions: a port field without a use fails, and so does
    // a use without a field.
    EXPECT_EQ(row.port.Applies(), row.portUse != PortFieldUse::kNone) << "the port field carries a column";
    EXPECT_EQ(row.user.Applies(), row.account != KindAccount::kNone) << "an account field when there is an account";
    // Also checked both ways: a help text must exist for a kind that takes a fail value and must
    // be empty for one that never does.
    EXPECT_EQ(row.failValue != FailValueUse::kNever, std::string(row.failValueHelp) != "")
        << "a fail value asked for is explained";
    // With a single condition there would be none after the first, and the value could never be
    // asked for.
    if (row.failValue == FailValueUse::kAfterFirstCondition) {
      EXPECT_GE(row.failConditions.size(), 2u);
    }
    EXPECT_GE(row.defaultPort, 0);
    EXPECT_LE(row.defaultTlsPort, 65535);
    if (row.measured != MeasuredValue::kNone) {
      EXPECT_NE(std::string(row.chartLabel), "") << "a measured kind has a chart";
    }
    if (row.offeredOnLinux) {
      EXPECT_NE(row.probe, KindProbe::kNone) << "an offered kind can run";
    }
    // insert reports false in second when the number is already in the set.
    EXPECT_TRUE(orders.insert(row.listOrder).second) << "one place in the list per kind";
    // Names, words and former names never collide, whatever their case and separators.
    for (const char* name : {row.name, row.word, row.formerName}) {
      // A row may leave a name empty, and an empty text must not find any kind, so it is skipped.
      if (!*name) continue;
      EXPECT_EQ(TestKindTable::FromName(name), row.Number()) << name;
    }
    // Rebuilds the expected word from the name. "DNS (TCP)" gives "dns", one "_" for the blank and
    // bracket together, then "tcp"; the closing bracket adds a "_" that is removed at the end,
    // leaving "dns_tcp".
    std::string word;
    for (const char c : std::string(row.name)) {
      // The cast matters because isalnum is undefined for negative values, which a plain char can
      // hold.
      const bool letter = std::isalnum(static_cast<unsigned char>(c));
      if (!letter) {
        // A separator at the start adds nothing, and a run of separators adds a single "_".
        if (!word.empty() && word.back() != '_') word += '_';
        continue;
      }
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!word.empty() && word.back() == '_') word.pop_back();
    EXPECT_EQ(row.word, word) << "the word is the name in lower case with _ between its parts";
    EXPECT_TRUE(keys.insert(row.word).second);
  }
}

TEST(TestKindTable, NewTestsAreOfferedMostCommonFirstAndOnlyWhatRunsHere) {
  std::string order;
  // Every number is followed by a blank, so the text starts like "4 12 8 18 ".
  for (const TestKindInfo* kind : TestKindTable::OfferedInListOrder()) order += std::to_string(kind->Number()) + " ";
  // Nine characters are exactly the length of "4 12 8 18".
  EXPECT_EQ(order.substr(0, 9), "4 12 8 18") << "HTTP, TCP, Ping, DNS first: " << order;
  for (TestKind hidden : {TestKind::kEventLog, TestKind::kFileExists, TestKind::kPerformanceMonitor}) {
    EXPECT_FALSE(TestKindTable::Find(StoredValue(hidden))->offeredOnLinux);
    // The blanks on both sides keep a number from matching inside a longer one, as 5 would inside
    // 15.
    EXPECT_EQ(order.find(" " + std::to_string(StoredValue(hidden)) + " "), std::string::npos);
  }
  // A stored test of a kind no longer offered still finds its own kind in the list.
  const auto listed = TestKindTable::ListedFor(StoredValue(TestKind::kEventLog));
  // The list grows by exactly one entry for the hidden kind.
  EXPECT_EQ(listed.size(), TestKindTable::OfferedInListOrder().size() + 1);
  // Kind 4 is offered already, so asking for it must not add a second entry.
  EXPECT_EQ(TestKindTable::ListedFor(4).size(), TestKindTable::OfferedInListOrder().size());
}

TEST(TestKindTable, NamesWordsAndFormerNames) {
  // Current names, words and former names lead to the same number: case, outer blanks and the
  // choice of separators do not count.
  const struct {
    const char* text;
    int kind;
  } cases[] = {
      {"HTTP", 4},
      {"http", 4},
      {" Ping ", 8},
      {"dns_tcp", 16},
      {"DNS (TCP)", 16},
      {"Service (systemd)", 5},
      {"service_systemd", 5},
      {"NT Service Status", 5},
      {"nt service status", 5},
      {"Remote desktop (TCP)", 20},
      {"Terminal Services (TCP)", 20},
      {"terminal_services_tcp", 20},
  };
  for (const auto& c : cases) EXPECT_EQ(TestKindTable::FromName(c.text), c.kind) << c.text;
  // "HTTPS" shows that a longer text does not match by its beginning, and "12" that a kind's
  // number is not accepted as its name.
  for (const char* unknown : {"", " ", "folder", "HTTPS", "12"})
    EXPECT_EQ(TestKindTable::FromName(unknown), std::nullopt) << unknown;

  EXPECT_EQ(ActionTypeName(1), "Message to logged-in users");
  EXPECT_EQ(ActionTypeFromName("message to logged-in users"), 1);
  EXPECT_EQ(ActionTypeFromName("Send NET SEND"), 1) << "the former name";
  EXPECT_EQ(ActionTypeFromName("Send Email"), 0);
  // The beginning of "Send Email" is not enough; the whole name must match.
  EXPECT_EQ(ActionTypeFromName("Send"), std::nullopt);
}

TEST(TestKindTable, LinuxWords) {
  EXPECT_EQ(TestKindName(5), "Service (systemd)");
  EXPECT_EQ(TestKindName(20), "Remote desktop (TCP)");
  EXPECT_TRUE(KindRunsUnderAccount(0));
  EXPECT_TRUE(KindRunsUnderAccount(5));
  EXPECT_FALSE(KindRunsUnderAccount(4)) << "HTTP logs in to the peer";
  // A number without a row gives false rather than failing.
  EXPECT_FALSE(KindRunsUnderAccount(-1));
}

}  // namespace
}  // namespace orl
