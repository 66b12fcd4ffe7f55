// Deleting a test while a worker runs it: the run ends on a record that is gone from the list and
// the tables, and must not write it back (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include "service/web/HtmlText.h"
#include "service/web/tests/HeldRuns.h"
#include "service/web/tests/OutsideTable.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl::testing {
namespace {

TEST(FolderDeletionRace, ATestDeletedWhileItRunsIsNotStoredAgain) {
  HeldRuns held;
  WebTestKernel::Options options;
  options.runServices = &held;
  WebTestKernel web(options);
  HeldRuns::ReleaseAtEnd release{held};
  const std::string guid = web.AddTest({.name = "running", .actions = {{true, 1}}});
  const std::string other = web.AddTest({.name = "other"});
  const std::string form = "application/x-www-form-urlencoded";

  ASSERT_EQ(web.Request("POST", "/checknow?selecteditem=" + UrlQueryValue(guid), {}, "", form).status, 302);
  ASSERT_TRUE(held.WaitEntered());
  const HttpReply reply = web.Request("POST", "/deleteconnection", {},
                                      "GUID=" + UrlQueryValue(guid) + "&DELETE_CONNECTION=Remove", form);
  EXPECT_EQ(reply.Header("Location"), "main");
  EXPECT_EQ(web.Kernel().Tests().FindLast(guid), nullptr);
  held.Release();
  ASSERT_TRUE(WaitForIdleWorkers(web.Kernel()));

  EXPECT_EQ(StoredParent(web, guid), "<0 rows>") << "the finished run did not write the row back";
  EXPECT_EQ(OwnedRows(web, guid), "0,0,0") << "nor a measured value or an event";
  EXPECT_EQ(StoredParent(web, other), "");
}

}  // namespace
}  // namespace orl::testing
