/*
 * Tests the registry kept in memory and the string list reader laid over it. The list test writes
 * through the MemoryRegistry and reads through a TExRegistry on the same object, then goes through
 * the errors for a wrong kind, a missing value and a key that does not open. The other tests fix
 * the form of the error message and the registry's rules for keys, values and kinds.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "service/platform/EExRegistryException.h"
#include "service/platform/MemoryRegistry.h"
#include "service/platform/TExRegistry.h"

namespace orl {
namespace {

constexpr const char* kKey = "Software\\Maker\\Perflib\\009";

TEST(ExRegistryTest, ReadMultiSz) {
  MemoryRegistry registry;
  registry.WriteMultiString(kKey, "Counter", {"1", "System", "2", "Memory"});
  registry.WriteMultiString(kKey, "Cut", {"a", "b", "", "after the end"});
  registry.WriteString(kKey, "Text", "plain");
  TExRegistry ex(registry);
  // The key was written in other letter case, so this also shows that lookup ignores case.
  ASSERT_TRUE(ex.OpenKeyReadOnly("software\\MAKER\\perflib\\009"));

  // Starts with an entry so that a read which appends instead of replacing would be noticed.
  std::vector<std::string> list{"left over"};
  ex.ReadMultiSz("counter", list);
  EXPECT_EQ(list, (std::vector<std::string>{"1", "System", "2", "Memory"}));
  ex.ReadMultiSz("Cut", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));  // the empty string ends the value

  try {
    ex.ReadMultiSz("Text", list);
    FAIL();
  } catch (const EExRegistryException&) {
    // The derived exception has to be caught first, as the RegistryError handler below would take
    // it too.
    FAIL() << "a value of another kind is the plain registry error";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "String list expected");
  }
  // The list held "a" and "b" from the read before; the failed read has to clear it.
  EXPECT_TRUE(list.empty());

  try {
    ex.ReadMultiSz("Missing", list);
    FAIL();
  } catch (const EExRegistryException& e) {
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_STREQ(e.what(), "Error 2 : No such file or directory:Unable read MULTI_SZ value");
  }

  EXPECT_FALSE(ex.OpenKeyReadOnly("Software\\Nobody"));
  // "Counter" exists under the key opened earlier, so the failed open must not leave that key
  // readable.
  EXPECT_THROW(ex.ReadMultiSz("Counter", list), EExRegistryException);
}

TEST(ExRegistryTest, ExceptionMessageForm) {
  EXPECT_EQ(EExRegistryException::FormatMessage(13, "Cannot open"), "Error 13 : Permission denied:Cannot open");
  // The system has no text for this number, so the middle part drops out.
  EXPECT_EQ(EExRegistryException::FormatMessage(99999, "Cannot open"), "Error 99999:Cannot open");
  const EExRegistryException e(5, "x");
  EXPECT_EQ(e.Code(), 5);
  const RegistryError& base = e;  // caught where registry errors are caught
  EXPECT_STREQ(base.what(), "Error 5 : Input/output error:x");
}

TEST(ExRegistryTest, MemoryRegistryKeysValuesAndKinds) {
  MemoryRegistry r;
  EXPECT_FALSE(r.KeyExists("A"));
  r.WriteInteger("A\\B\\C", "N", 7);
  EXPECT_TRUE(r.KeyExists("a\\b"));  // parents exist with the key
  EXPECT_TRUE(r.KeyExists("\\A\\B\\C\\"));
  EXPECT_EQ(r.ReadInteger("a\\b\\c", "n"), 7);
  EXPECT_EQ(r.ValueKind("A\\B\\C", "N"), RegistryKind::Integer);
  EXPECT_EQ(r.ValueKind("A\\B\\C", "M"), std::nullopt);
  // A value of another kind and a missing key both throw.
  EXPECT_THROW(r.ReadString("A\\B\\C", "N"), RegistryError);
  EXPECT_THROW(r.ReadString("A\\X", "N"), RegistryError);
  r.WriteValues("A\\D", {RegistryValue::String("S", "text"), RegistryValue::Binary("B", {1, 2})});
  EXPECT_EQ(r.ReadString("A\\D", "S"), "text");
  EXPECT_EQ(r.ReadBinary("A\\D", "b"), (std::vector<std::uint8_t>{1, 2}));
  // Direct children alone are listed: C, which lies below B, does not appear.
  EXPECT_EQ(r.SubKeyNames("a"), (std::vector<std::string>{"B", "D"}));
  // S was written first, so the expected order is by name.
  EXPECT_EQ(r.ValueNames("A\\D"), (std::vector<std::string>{"B", "S"}));
  EXPECT_TRUE(r.DeleteValue("A\\D", "s"));
  EXPECT_FALSE(r.DeleteValue("A\\D", "S"));
  r.CreateKey("Top");
  // The empty path stands for the root.
  EXPECT_EQ(r.SubKeyNames(""), (std::vector<std::string>{"A", "Top"}));
}

}  // namespace
}  // namespace orl
