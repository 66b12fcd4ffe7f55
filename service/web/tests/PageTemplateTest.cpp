/*
 * Checks how an HTML page is made from a template: a file is read into a PageText with CR LF line
 * ends, its tags are then replaced one step at a time, and the result is compared byte for byte.
 * Markup and plain text take separate ways into a page, which is checked partly by the compiler
 * through the Html type. The remaining tests cover the menu, the sort arrows, the answer for a
 * missing template and the view settings kept in the session.
 */
#include "service/web/PageFunctions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "service/http/HttpSession.h"
#include "service/web/HtmlText.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

TEST(PageText, EveryLineEndsInCrLfWhateverEndedItBefore) {
  struct Case {
    const char* what;
    std::string raw, expected;
  };
  // A CR directly followed by LF is one line end, and any other CR or LF is one by itself. So CR
  // CR LF gives two ends, the lone CR and then the pair. A last line without an end gets one, but
  // an empty file stays empty instead of becoming one blank line.
  const Case cases[] = {
      {"LF only", "a\nb\n", "a\r\nb\r\n"},
      {"CR only", "a\rb\r", "a\r\nb\r\n"},
      {"mixed", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
      {"unterminated last line", "a\nb", "a\r\nb\r\n"},
      {"empty lines kept", "\n\na\n\n", "\r\n\r\na\r\n\r\n"},
      {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PageText::FromRaw(c.raw).Text(), c.expected) << c.what;
}

TEST(ReplaceTag, FirstOccurrenceOnlyAndValuesInLineForm) {
  PageText page = PageText::FromRaw("<p><%TEST_MENU%></p>\n<p><%TEST_MENU%></p>\n");
  // The template holds the tag twice and one call fills the first only; the second stays as it is
  // in the expected text.
  ReplaceTag(page, "<%TEST_MENU%>", BuildCommonMenu(true));
  EXPECT_EQ(page.Text(),
            "<p><div class=\"menuItemSep\"></div>\r\n"
            "<a class=\"menuItem\" href=\"checkallnow\">Run All Tests Now</a>\r\n"
            "<a class=\"menuItem\" href=\"toggleservice\">Turn Off Monitoring</a>\r\n"
            "<a class=\"menuItem\" href=\"clearallchartdata\">Clear All Data</a>\r\n"
            "</p>\r\n<p><%TEST_MENU%></p>\r\n");

  // A value's bare LF and CR become CR LF; a missing tag changes nothing.
  PageText lines = PageText::FromRaw("x<%A%>y\n");
  // The CR LF already in the value must stay a single line end, while the bare LF and CR each grow
  // into a pair.
  ReplaceTag(lines, "<%A%>", "1\n2\r3\r\n");
  EXPECT_EQ(lines.Text(), "x1\r\n2\r\n3\r\ny\r\n");
  ReplaceTag(lines, "<%MISSING%>", "value");
  EXPECT_EQ(lines.Text(), "x1\r\n2\r\n3\r\ny\r\n");

  // A value may carry a tag that a later step fills; case matters.
  PageText nested = PageText::FromRaw("<%LIST%> <%link%>");
  // The order matters: the tag for the link does not exist in the page until the list has been put
  // in.
  ReplaceTag(nested, "<%LIST%>", "<a href=\"<%NEW_FAIL_LINK%>\">");
  ReplaceTag(nested, "<%NEW_FAIL_LINK%>", "action?TYPE=FAIL");
  ReplaceTag(nested, "<%LINK%>", "never");
  EXPECT_EQ(nested.Text(), "<a href=\"action?TYPE=FAIL\"> <%link%>\r\n");

  // Values of users and peers go in escaped.
  PageText escaped = PageText::FromRaw("<td><%NAME%></td>");
  // The five characters <, >, ", ' and & are replaced, so the value shows as text and cannot open
  // a tag or end an attribute.
  ReplaceTagText(escaped, "<%NAME%>", "<img src=x onerror=\"alert('1')\"> & co");
  EXPECT_EQ(escaped.Text(), "<td>&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt; &amp; co</td>\r\n");
}

// Markup goes into a page only as Html or as a literal; text only through ReplaceTagText.
template <typename Value>
concept TakesAsMarkup = requires(PageText& page, Value value) { ReplaceTag(page, "<%TAG%>", value); };
// Checked when the file is compiled. If someone gave Html a constructor from std::string, even an
// explicit one, the build would stop here, because unescaped text could then pass as markup.
static_assert(TakesAsMarkup<Html>);
static_assert(!TakesAsMarkup<std::string>);
static_assert(!TakesAsMarkup<std::string_view>);
static_assert(!std::is_convertible_v<std::string, Html>);
static_assert(!std::is_constructible_v<Html, std::string>);

TEST(Html, EscapesTextAndJoinsMarkup) {
  const Html name = Html::Escape("<b>\"Tom\" & 'Jerry'</b>");
  EXPECT_EQ(name.Str(), "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;");
  // Literals join as markup, and the name goes in as it is: a second escaping would turn its &lt;
  // into &amp;lt;.
  const Html row = "<td title=\"" + name + "\">" + Html::Number(-42) + "</td>";
  EXPECT_EQ(row.Str(), "<td title=\"&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;\">-42</td>");
  Html joined;
  EXPECT_TRUE(joined.Empty());
  joined += "<br>";
  joined += row;
  EXPECT_EQ(joined.Str(), "<br>" + row.Str());
  // The characters that would end or split a query value are percent-encoded, so "&" becomes %26
  // and "=" becomes %3D, and no quote is left to close the attribute.
  EXPECT_EQ(UrlQueryHtml("a&b=\"c\"").Str(), "a%26b%3D%22c%22");
}

// Unlike ReplaceTag this changes all occurrences, also two that touch, and leaves the lower-case
// word alone.
TEST(ReplaceFamilyName, EveryOccurrenceExactCase) {
  PageText page = PageText::FromRaw("<title>Vantorel</title><h1>VantorelVantorel vantorel</h1>");
  ReplaceFamilyName(page);
  EXPECT_EQ(page.Text(), "<title>Orbeline</title><h1>OrbelineOrbeline vantorel</h1>\r\n");
}

TEST(CommonMenu, MonitoringOff) {
  // The leading ">" and the closing tag make sure that this is the whole text of the link.
  EXPECT_NE(BuildCommonMenu(false).Str().find(">Turn On Monitoring</a>\r\n"), std::string::npos);
  EXPECT_EQ(BuildCommonMenu(false).Str().find("Turn Off"), std::string::npos);
}

TEST(SortIndicators, ExactlyTheSortedColumnShowsItsArrow) {
  const std::string headings =
      "1<%SORT_BY_INDICATOR_1%>|2<%SORT_BY_INDICATOR_2%>|3<%SORT_BY_INDICATOR_3%>|4<%SORT_BY_INDICATOR_4%>";
  const std::string up = "&nbsp;<IMG SRC=\"images/indup.gif\" alt=\"sorted up\">",
                    down = "&nbsp;<IMG SRC=\"images/inddown.gif\" alt=\"sorted down\">";
  struct Case {
    std::string key, expected;
  };
  // A valid key is one column digit and then A for up or D for down. Anything else, such as column
  // 5, a small d, a missing letter or a third character, shows no arrow, but the four tags are
  // still emptied, so none of them reaches the browser.
  const Case cases[] = {
      {"2D", "1|2" + down + "|3|4"},
      {"1A", "1" + up + "|2|3|4"},
      {"4D", "1|2|3|4" + down},
      {"3A", "1|2|3" + up + "|4"},
      {"5A", "1|2|3|4"},
      {"2d", "1|2|3|4"},
      {"2", "1|2|3|4"},
      {"", "1|2|3|4"},
      {"2DX", "1|2|3|4"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetSortIndicators(headings, c.key), c.expected) << c.key;
  // The arrow takes the first occurrence, the emptying the next one; a third keeps its text. The
  // page form keeps CR LF lines.
  EXPECT_EQ(SetSortIndicators("<%SORT_BY_INDICATOR_1%>,<%SORT_BY_INDICATOR_1%>,<%SORT_BY_INDICATOR_1%>", "1A"),
            up + ",,<%SORT_BY_INDICATOR_1%>");
  PageText page = PageText::FromRaw(headings + "\n");
  SetSortIndicators(page, "2D");
  EXPECT_EQ(page.Text(), "1|2" + down + "|3|4\r\n");
}

TEST(LoadPageTemplate, ReadsFileReplacesFamilyNameOrSendsTheMissingPage) {
  testing::TempProgramFolder folder;
  // The file uses LF and has no final line end, so the expected text also shows that loading goes
  // through the line form. Only the family name is replaced; the tag is left for the caller.
  folder.WriteFile("vtpages/page.orl", "<title>Vantorel</title>\n<%APPLICATION_NAME%>");
  WebResponse response;
  auto page = LoadPageTemplate(folder.TemplateFolder() + "page.orl", response);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Text(), "<title>Orbeline</title>\r\n<%APPLICATION_NAME%>\r\n");
  EXPECT_EQ(response.ContentType(), "text/HTML");
  EXPECT_EQ(response.Status(), 200);

  WebResponse missing;
  // Set beforehand, because a successful load sets its own content type and the failing one must
  // not.
  missing.SetContentType("text/plain");
  EXPECT_FALSE(LoadPageTemplate(folder.TemplateFolder() + "Main.orl", missing));
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(missing.Reason(), "Not Found");
  EXPECT_EQ(missing.ContentText(), "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
  EXPECT_EQ(missing.ContentType(), "text/plain") << "the missing page leaves the content type";

  WebResponse directory;
  // The path exists but is no file, and it must end in the same 404 as a missing one.
  EXPECT_FALSE(LoadPageTemplate(folder.TemplateFolder(), directory)) << "a directory is no template";
  EXPECT_EQ(directory.Status(), 404);
}

TEST(ViewState, ParameterWinsAndIsStoredEmptyFallsBack) {
  // One parameter has a value and the other is present but empty. The empty one counts as not
  // given, and with nothing stored in the session the result is empty.
  WebRequest first("GET", "/main", {{"sortby", "2D"}, {"topitem", ""}});
  EXPECT_EQ(ViewStateValue(first, kViewSortBy), "2D");
  EXPECT_EQ(ViewStateValue(first, kViewTopItem), "");
  HttpSession& session = first.Session();
  {
    // The session's values are read under its lock, which is released at the end of this block.
    // The sort key is there because the lookup above stored it; a name without a value reads as
    // empty.
    std::lock_guard lock(session.Lock());
    EXPECT_EQ(session.Value(kViewSortBy), "2D");
    EXPECT_EQ(session.Value("UserName"), "");
  }
}

}  // namespace
}  // namespace orl
