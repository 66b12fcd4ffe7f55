/*
 * Sends requests to a server run by a WebTestKernel and checks how a URI turns into a file, a
 * rendered help page, the download page or a 404. The tests that need a server build their own and
 * write their files below web.Folder(), so none depends on what another left behind. The pages
 * live in the folder vtpages, and much of the checking is about its border: a path that resolves
 * beyond it must be answered like a file that does not exist. Help pages pass through tag
 * substitution, other files come back byte for byte.
 */
#include "service/web/StaticFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "service/web/HelpPages.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::WebTestKernel;

const char kNotFound[] = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";

TEST(StaticFiles, GetAndHeadOfAFile) {
  WebTestKernel web;
  const auto size = std::filesystem::file_size(web.Folder().TemplateFolder() + "images/sServerGood.gif");
  const HttpReply get = web.Get("/images/sServerGood.gif");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.Header("Content-Type"), "image/gif");
  EXPECT_EQ(get.body.size(), size);
  EXPECT_EQ(get.body.substr(0, 6), "GIF89a");

  const HttpReply head = web.Request("HEAD", "/images/sServerGood.gif");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "image/gif");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(size));
  EXPECT_EQ(head.body, "");

  const HttpReply css = web.Get("/library/default.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css");
}

TEST(StaticFiles, MissingFilesAndPathsLeadingOutside) {
  WebTestKernel web;
  // WriteFile takes paths relative to the test folder, so outside.txt lies beside vtpages and
  // sub/inside.txt within it.
  web.Folder().WriteFile("outside.txt", "secret beside the pages\n");
  web.Folder().WriteFile("vtpages/sub/inside.txt", "inside\n");
  // Two links lead out of the pages folder and one stays in it. The target decides the answer, not
  // the place where the link itself lies.
  std::filesystem::create_symlink(web.Folder().Path() + "outside.txt", web.Folder().TemplateFolder() + "link.txt");
  std::filesystem::create_symlink(web.Folder().Path() + "database", web.Folder().TemplateFolder() + "dblink");
  std::filesystem::create_symlink(web.Folder().TemplateFolder() + "sub/inside.txt",
                                  web.Folder().TemplateFolder() + "innerlink.txt");
  // The name vtpagesX begins with the name of the pages folder. A check that compared path
  // prefixes without the closing separator would count x.txt as inside.
  std::filesystem::create_directories(web.Folder().Path() + "vtpagesX");
  std::filesystem::copy_file(web.Folder().Path() + "outside.txt", web.Folder().Path() + "vtpagesX/x.txt");

  struct Case {
    std::string uri;
    int status;
    std::string body;  // expected body; "*" for the file's own text
  };
  // Example: /sub/../../outside.txt goes down one level and up two, which ends beside the pages
  // folder. %2e%2e and %2f stand for ".." and "/" and have to give the same answer as the plain
  // spelling. The last three cases stay inside, and /SUB/Inside.TXT also shows that letter case is
  // ignored.
  const Case cases[] = {
      {"/nothing.gif", 404, kNotFound},
      {"/images/nothing.gif", 404, kNotFound},
      {"/../outside.txt", 404, kNotFound},
      {"/sub/../../outside.txt", 404, kNotFound},
      {"/%2e%2e/outside.txt", 404, kNotFound},
      {"/..%2foutside.txt", 404, kNotFound},
      {"/..\\outside.txt", 404, kNotFound},
      {"/../vtpagesX/x.txt", 404, kNotFound},
      {"/../missing.txt", 404, kNotFound},
      {"/link.txt", 404, kNotFound},
      {"/dblink/TEST.FF2", 404, kNotFound},
      {"/innerlink.txt", 200, "inside\n"},
      {"/sub/./inside.txt", 200, "inside\n"},
      {"/SUB/Inside.TXT", 200, "inside\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const HttpReply reply = web.Get(c.uri);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(StaticFiles, AnExistingFileOutsideIsAnsweredLikeAMissingOne) {
  WebTestKernel web;
  web.Folder().WriteFile("outside.txt", "secret beside the pages\n");
  web.Folder().WriteFile("outside.htm", "secret page\n");
  // The .htm pair takes the help page route, so both ways of answering are covered.
  const std::pair<std::string, std::string> pairs[] = {
      {"/../outside.txt", "/../missing.txt"},
      {"/help/../../outside.htm", "/help/../../missing.htm"},
      {"/../database/TEST.FF2", "/../database/NONE.FF2"},
  };
  for (const auto& [existing, missing] : pairs) {
    SCOPED_TRACE(existing);
    const HttpReply a = web.Get(existing);
    const HttpReply b = web.Get(missing);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.Header("Content-Type"), b.Header("Content-Type"));
    EXPECT_EQ(a.Header("Content-Length"), b.Header("Content-Length"));
  }
}

TEST(StaticFiles, ADirectoryIsAnsweredWithItsIndex) {
  WebTestKernel web;
  // With both index files present index.html wins; index.htm is used when it is alone.
  web.Folder().WriteFile("vtpages/both/index.html", "html index");
  web.Folder().WriteFile("vtpages/both/index.htm", "htm index");
  web.Folder().WriteFile("vtpages/htmonly/index.htm", "htm only");
  std::filesystem::create_directories(web.Folder().TemplateFolder() + "empty");
  EXPECT_EQ(web.Get("/both/").body, "html index");
  EXPECT_EQ(web.Get("/both").body, "html index");
  EXPECT_EQ(web.Get("/htmonly/").body, "htm only");
  EXPECT_EQ(web.Get("/empty/").status, 404);
  // "/" is the main page, not the index of the pages folder.
  EXPECT_NE(web.Get("/").body.find("id=\"details\""), std::string::npos);
  // "html index" has 10 characters and "htm index" 9, so the length alone tells which file was
  // chosen.
  EXPECT_EQ(web.Request("HEAD", "/both/").Header("Content-Length"), "10");
}

// Opening a FIFO for reading blocks until a writer opens it, and here no writer comes. The server
// has to refuse it without a blocking open, or Get would not return.
TEST(StaticFiles, AFifoAmongTheFilesDoesNotHangARequest) {
  WebTestKernel web;
  const std::string fifo = web.Folder().TemplateFolder() + "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(web.Get("/pipe.txt").status, 404);
}

TEST(HelpPages, RenderedWithLinksAndConfinedToThePagesFolder) {
  WebTestKernel web;
  const HttpReply help = web.Get("/help/VTP.htm");
  EXPECT_EQ(help.status, 200);
  EXPECT_EQ(help.Header("Content-Type"), "text/HTML");
  EXPECT_EQ(help.body.find("<%"), std::string::npos) << "every link tag is filled";
  // Every link of the footer leads to a page of this service.
  EXPECT_NE(help.body.find("<a href=\"/help/VTP.htm\">"), std::string::npos);
  EXPECT_NE(help.body.find("<a href=\"/help/tests.htm\">"), std::string::npos);
  EXPECT_NE(help.body.find("<a href=\"/about\">"), std::string::npos);
  EXPECT_EQ(help.body.find("mailto:"), std::string::npos);
  EXPECT_EQ(help.body.find("example.com"), std::string::npos);
  EXPECT_EQ(help.body.substr(help.body.size() - 2), "\r\n");

  // The text shows three changes at once: Vantorel becomes Orbeline in title and text, the tag
  // becomes a link, and LF line ends become CRLF.
  web.Folder().WriteFile("vtpages/help/family.htm", "<title>Vantorel help</title>\n<%visit_us_link%> Vantorel\n");
  EXPECT_EQ(web.Get("/HELP/family.htm").body,
            "<title>Orbeline help</title>\r\n<a href=\"/help/VTP.htm\">Orbeline Help</a> Orbeline\r\n");
  EXPECT_EQ(web.Get("/Help/VTP.HTM").status, 200) << "a path in other letter case finds the page";

  web.Folder().WriteFile("outside.htm", "outside <%visit_us_link%>");
  const HttpReply outside = web.Get("/help/../../outside.htm");
  EXPECT_EQ(outside.status, 404);
  EXPECT_EQ(outside.body, kNotFound);
  EXPECT_EQ(web.Get("/help/missing.htm").body, kNotFound);
  EXPECT_EQ(web.Get("/help/missing.htm").status, 404);
  // Without ".htm" a help path is a plain file.
  web.Folder().WriteFile("vtpages/help/note.txt", "plain <%visit_us_link%>");
  EXPECT_EQ(web.Get("/help/note.txt").body, "plain <%visit_us_link%>");
}

TEST(DownloadArea, PageAndClientFile) {
  WebTestKernel web;
  const HttpReply missing = web.Get("/downloadarea");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body.find("downloads/orlclient.exe"), std::string::npos) << "no dead link";
  EXPECT_NE(missing.body.find("The Orbeline Client is not available on this server."), std::string::npos);
  EXPECT_EQ(missing.body.find("<%"), std::string::npos);

  EXPECT_EQ(web.Get("/downloads/orlclient.exe").status, 404);
  // The length is given because the literal holds a zero byte; without it the string would end
  // after "MZ". The 10 bytes are two letters, two control bytes and six letters.
  web.Folder().WriteFile("vtpages/downloads/orlclient.exe", std::string("MZ\0\1client", 10));
  // The second URI names folders this test does not create: the last part of the path decides, in
  // any letter case and with the query cut off. The name offered for saving differs from the one
  // in the URI.
  for (const std::string uri : {"/downloads/orlclient.exe", "/any/where/ORLClient.exe?x=1"}) {
    SCOPED_TRACE(uri);
    const HttpReply file = web.Get(uri);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, std::string("MZ\0\1client", 10));
    EXPECT_EQ(file.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=\"orlclient_amd64.deb\"");
  }
  // The link names the size of the file it serves.
  web.Folder().WriteFile("vtpages/downloads/orlclient.exe", std::string(54 * 1024 + 300, 'x'));
  // The file now has 54 * 1024 + 300 = 55596 bytes, a little over 54K, and the link rounds up to
  // 55K.
  const HttpReply page = web.Get("/downloadarea");
  EXPECT_NE(page.body.find("<a class=\"downloadlink\" href=\"downloads/orlclient.exe\">download the Orbeline Client "
                           "(55K)</a>"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("not available"), std::string::npos);

  // A folder in the file's place is no package.
  std::filesystem::remove(web.Folder().TemplateFolder() + "downloads/orlclient.exe");
  // The file had to go first, since a folder cannot be created under a name that a file holds.
  std::filesystem::create_directories(web.Folder().TemplateFolder() + "downloads/orlclient.exe");
  EXPECT_NE(web.Get("/downloadarea").body.find("not available on this server"), std::string::npos);

  std::filesystem::remove(web.Folder().TemplateFolder() + "downloadarea.htm");
  EXPECT_EQ(web.Get("/downloadarea").status, 404);
  EXPECT_EQ(web.Get("/help/VTP.htm").status, 200) << "other pages keep working";
}

// Below 1048576 bytes the size is rounded up to whole K: 1025 gives 2K, and 1048575 still gives
// 1024K. From there on it has one decimal, rounded to the nearest: 1363149 / 1048576 is just above
// 1.3 and stays 1.3M, while a little over 10.05 becomes 10.1M.
TEST(DownloadArea, SizeText) {
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0K"},          {1, "1K"},           {1024, "1K"},          {1025, "2K"},
      {54 * 1024, "54K"}, {916 * 1024, "916K"}, {1024 * 1024 - 1, "1024K"}, {1024 * 1024, "1.0M"},
      {1363149, "1.3M"},  {10 * 1024 * 1024 + 52429, "10.1M"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(DownloadSizeText(bytes), text) << bytes;
}

TEST(StaticFiles, TheIconIsServed) {
  WebTestKernel web;
  const HttpReply icon = web.Get("/favicon.ico");
  ASSERT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
  ASSERT_GE(icon.body.size(), 6u);
  EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4)) << "an icon file";
}

}  // namespace
}  // namespace orl
