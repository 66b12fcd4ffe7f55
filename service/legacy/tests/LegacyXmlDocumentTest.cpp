/*
 * Checks the small XML tree that the import reads from: how text, search and children behave,
 * which encodings are understood, and what is refused. Most tests parse a string and look elements
 * up from the root; the last one goes through LoadFile with real files, a folder and a pipe.
 * Refusals come as a LegacyImportError, and where several limits could apply, the message is
 * checked to see which one did.
 */
#include "service/legacy/LegacyXmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/legacy/LegacyImportError.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

using Doc = LegacyXmlDocument;

// Looks through all descendants of the root and not just its children. The "<missing>" result
// keeps an absent element apart from one with empty text.
std::string TextOf(const Doc& doc, const char* name) {
  const auto e = doc.FindFirst(doc.Root(), name);
  return e ? doc.Text(*e) : "<missing>";
}

TEST(LegacyXmlDocument, TextIsWhatComesBeforeTheFirstChildElement) {
  const Doc doc = Doc::Parse(
      "<?xml version=\"1.0\"?>\n"
      "<ROOT>\n"
      "  <PLAIN>value</PLAIN>\n"
      "  <EMPTY></EMPTY><SHORT/>\n"
      "  <ESCAPED>a &lt;%SERVER%&gt; &amp; b&#65;</ESCAPED>\n"
      "  <CDATA><![CDATA[x<y]]> z</CDATA>\n"
      "  <LEADING>lead<INNER>in</INNER>tail</LEADING>\n"
      "  <NESTED><INNER2>deep</INNER2></NESTED>\n"
      "  <SPACED>  two words  </SPACED>\n"
      "  <WITHATTR kind=\"x\">attr</WITHATTR>\n"
      "  <COMMENTED><!-- note -->after</COMMENTED>\n"
      "</ROOT>");
  EXPECT_EQ(doc.Name(doc.Root()), "ROOT");
  EXPECT_EQ(TextOf(doc, "PLAIN"), "value");
  EXPECT_EQ(TextOf(doc, "EMPTY"), "");
  EXPECT_EQ(TextOf(doc, "SHORT"), "");
  EXPECT_EQ(TextOf(doc, "ESCAPED"), "a <%SERVER%> & bA");
  // The CDATA section and the plain text after it are joined into one text.
  EXPECT_EQ(TextOf(doc, "CDATA"), "x<y z");
  // The text stops at INNER, so "tail" is dropped. A comment does not stop it, as COMMENTED shows
  // below.
  EXPECT_EQ(TextOf(doc, "LEADING"), "lead");
  EXPECT_EQ(TextOf(doc, "INNER"), "in");
  EXPECT_EQ(TextOf(doc, "NESTED"), "");
  EXPECT_EQ(TextOf(doc, "SPACED"), "  two words  ");
  EXPECT_EQ(TextOf(doc, "WITHATTR"), "attr");
  EXPECT_EQ(TextOf(doc, "COMMENTED"), "after");
}

TEST(LegacyXmlDocument, FindsTheFirstDescendantInDocumentOrder) {
  const Doc doc = Doc::Parse(
      "<ROOT><A><NAME>first</NAME><B><NAME>inner</NAME></B></A><NAME>second</NAME><C/>"
      "<LIST><ITEM>1</ITEM><other>x</other><ITEM>2</ITEM></LIST><name>lower</name></ROOT>");
  // A's NAME is nested deeper than "second" but starts earlier in the document, and the order of
  // the document decides.
  EXPECT_EQ(TextOf(doc, "NAME"), "first");
  const auto b = doc.FindFirst(doc.Root(), "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(doc.Text(*doc.FindFirst(*b, "NAME")), "inner");
  EXPECT_FALSE(doc.FindFirst(*b, "B")) << "the element itself is not its own descendant";
  EXPECT_FALSE(doc.FindFirst(*doc.FindFirst(doc.Root(), "C"), "NAME")) << "the search stays inside the element";
  EXPECT_EQ(TextOf(doc, "name"), "lower") << "names compare exactly";
  std::vector<std::string> children;
  for (auto e : doc.Children(*doc.FindFirst(doc.Root(), "LIST"))) children.push_back(doc.Name(e) + "=" + doc.Text(e));
  EXPECT_EQ(children, (std::vector<std::string>{"ITEM=1", "other=x", "ITEM=2"}));
  // Children() does not go deeper and skips nothing by name: B has its NAME and no more, while
  // LIST above gives three entries in file order.
  EXPECT_EQ(doc.Children(*b).size(), 1u);
}

TEST(LegacyXmlDocument, ReadsTheOldCodePageWhenTheFileIsNotUtf8) {
  // "Café" in Windows-1252 without any declaration, then the same declared as ISO-8859-1.
  EXPECT_EQ(TextOf(Doc::Parse("<R><NAME>Caf\xE9</NAME></R>"), "NAME"), "Caf\xC3\xA9");
  EXPECT_EQ(TextOf(Doc::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><NAME>Caf\xE9</NAME></R>"), "NAME"),
            "Caf\xC3\xA9");
  // Text that is valid UTF-8 stays as it is, so the fallback must not be applied to each byte
  // above 7F.
  EXPECT_EQ(TextOf(Doc::Parse("<R><NAME>Caf\xC3\xA9 \xE2\x82\xAC</NAME></R>"), "NAME"), "Caf\xC3\xA9 \xE2\x82\xAC");
  // Windows-1252 has the euro sign at 0x80, which ISO-8859-1 lacks.
  EXPECT_EQ(TextOf(Doc::Parse("<R><NAME>\x80</NAME></R>"), "NAME"), "\xE2\x82\xAC");
}

TEST(LegacyXmlDocument, RefusesWhatIsNotAWellFormedDocument) {
  const char* cases[] = {
      "",
      "not xml at all",
      "<ROOT><A></ROOT>",
      "<ROOT></ROOT><SECOND/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><NAME>Caf\xE9</NAME></R>",  // declared UTF-8, is not
  };
  for (const char* text : cases) EXPECT_THROW(Doc::Parse(text), LegacyImportError) << text;
  try {
    // The wrong closing tag is on the third line, and the message has to say so, to help find the
    // place in a large file.
    Doc::Parse("<ROOT>\n<A>\n</B>\n</ROOT>");
    FAIL();
  } catch (const LegacyImportError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

TEST(LegacyXmlDocument, StaysWithinItsLimits) {
  std::string deep;
  // One level too many is refused, and the same shape at exactly the limit is accepted below, so
  // an off-by-one in either direction fails the test.
  for (std::size_t i = 0; i < Doc::kMaxDepth + 1; ++i) deep += "<a>";
  for (std::size_t i = 0; i < Doc::kMaxDepth + 1; ++i) deep += "</a>";
  EXPECT_THROW(Doc::Parse(deep), LegacyImportError);
  std::string atLimit;
  for (std::size_t i = 0; i < Doc::kMaxDepth; ++i) atLimit += "<a>";
  for (std::size_t i = 0; i < Doc::kMaxDepth; ++i) atLimit += "</a>";
  // Each level holds one element, so the count equals the depth.
  EXPECT_EQ(Doc::Parse(atLimit).ElementCount(), Doc::kMaxDepth);

  std::string wide = "<r>";
  // The root counts as well, so this makes kMaxElements + 1 elements. They lie side by side, which
  // keeps the depth at 2 and leaves the count as the cause.
  for (std::size_t i = 0; i < Doc::kMaxElements; ++i) wide += "<b/>";
  wide += "</r>";
  EXPECT_THROW(Doc::Parse(wide), LegacyImportError);

  // Entities that expand a small file into far more text than any data file holds: steeply (the
  // parser's own guard), and just gently enough to pass that guard (the document's text limit).
  std::string steep = "<!DOCTYPE r [<!ENTITY e \"" + std::string(1024, 'x') + "\">]><r><NAME>";
  // About 60 KB of references stand for 20000 x 1024 bytes, some 20 MB, or more than 300 times the
  // input.
  for (int i = 0; i < 20000; ++i) steep += "&e;";
  steep += "</NAME></r>";
  EXPECT_THROW(Doc::Parse(steep), LegacyImportError);
  std::string gentle =
      "<!DOCTYPE r [<!ENTITY e \"" + std::string(1024, 'x') + "\">]><r><!--" + std::string(250000, ' ') + "--><NAME>";
  // 17000 x 1024 gives about 17.4 MB of text. The long comment brings the input to roughly 300 KB,
  // so the growth is under 60 times and the parser's guard lets it pass.
  for (int i = 0; i < 17000; ++i) gentle += "&e;";
  gentle += "</NAME></r>";
  try {
    Doc::Parse(gentle);
    FAIL() << "17 MB of text must be refused";
  } catch (const LegacyImportError& e) {
    // The wording shows that the document's own limit refused the text and not the parser.
    EXPECT_NE(std::string(e.what()).find("bytes of text"), std::string::npos) << e.what();
  }
}

TEST(LegacyXmlDocument, NeverReadsExternalEntities) {
  testing::TempProgramFolder folder(false, false);
  folder.WriteFile("secret.txt", "TOP-SECRET-CONTENT");
  // The entity points to a file that exists and can be read, so a parser that followed it would
  // put the content into NAME.
  const std::string text = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + folder.Path() +
                           "secret.txt\">]><r><NAME>&x;</NAME></r>";
  try {
    const Doc doc = Doc::Parse(text);
    EXPECT_EQ(TextOf(doc, "NAME").find("TOP-SECRET"), std::string::npos);
  } catch (const LegacyImportError&) {
    // refusing the document is as good
  }
}

TEST(LegacyXmlDocument, LoadsOnlyRegularFilesOfBoundedSize) {
  testing::TempProgramFolder folder(false, false);
  folder.WriteFile("good.xml", "<R><NAME>ok</NAME></R>");
  EXPECT_EQ(TextOf(Doc::LoadFile(folder.Path() + "good.xml"), "NAME"), "ok");

  EXPECT_THROW(Doc::LoadFile(folder.Path() + "missing.xml"), LegacyImportError);
  // A folder can be opened for reading on this platform, so opening alone would not tell it from a
  // file.
  EXPECT_THROW(Doc::LoadFile(folder.Path() + "database"), LegacyImportError);  // a folder

  const std::string fifo = folder.Path() + "pipe.xml";
  // Nobody writes to this pipe, and an ordinary open for reading would wait for a writer, so a
  // wrong order of checks would show as a hanging test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(Doc::LoadFile(fifo), LegacyImportError) << "a pipe must neither hang nor be read";

  // One byte over the limit (a sparse file, so the test writes almost nothing).
  const std::string big = folder.Path() + "big.xml";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file sets its size without writing data, so the size is over the limit by one
  // byte at almost no cost.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Doc::kMaxFileBytes + 1)), 0);
  ::close(fd);
  try {
    Doc::LoadFile(big);
    FAIL();
  } catch (const LegacyImportError& e) {
    // The content is zero bytes and would fail as XML too; the message shows that the size was the
    // reason.
    EXPECT_NE(std::string(e.what()).find("larger than 16 MiB"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orl
