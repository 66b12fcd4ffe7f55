/*
 * Answers the requests that edit, copy and delete whole tests and folders, plus the about page. A
 * handler reads its parameters, finds a record by GUID in the shared test list, changes it, and
 * then redirects or fills a page template. Editing and deleting work on the last record with a
 * GUID, while copying starts from the first. The database and the list are kept in step by order:
 * a new folder is stored before it is appended, and a deleted record loses its rows before it
 * leaves the list.
 */
#include "service/web/FolderPages.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/Guid.h"
#include "common/ProgramFolder.h"
#include "common/ServiceManager.h"
#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/platform/FileVersion.h"
#include "service/web/HelpPages.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using Record = std::shared_ptr<TServerConnection>;

// A decimal integer as the whole text (an optional sign, digits); 0 for anything else.
int DecimalOrZero(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  // std::from_chars accepts a minus sign but no plus, which is why a leading plus is stepped over
  // above.
  const auto [end, error] = std::from_chars(first, last, value);
  // "12x" stops before the x and "99999999999" is out of range for int, so both give 0.
  return error == std::errc() && end == last && first != last ? value : 0;
}

// The first record of the list with that GUID; null when none.
Record FindFirst(PageContext& context, const std::string& guid) {
  if (guid.empty()) return nullptr;
  const auto all = context.Tests().FindAll(guid);
  return all.empty() ? nullptr : all.front();
}

// The source of a copy: the first record with the GUID in selecteditem, when it is a test.
Record CopySource(PageContext& context, WebRequest& request) {
  Record source = FindFirst(context, request.Param("selecteditem"));
  if (!source || source->Read([](const TestFields& t) { return t.IsFolder(); })) return nullptr;
  return source;
}

// Appends a stored copy to the list and checks it at once when it is active.
void AddCopy(PageContext& context, const Record& copy) {
  // The copy joins the list before the check is requested, because CheckNow is given only its GUID
  // and not the record.
  context.Tests().Add(copy);
  const TestFields t = copy->Get();
  if (t.ACTIVE) context.CheckNow(false, t.GUID);
}

void RedirectToCopy(WebRequest& request, WebResponse& response, const Record& copy) {
  const TestFields t = copy->Get();
  // The copy's own parent becomes topitem, so the main page opens on the folder that holds it.
  // Both values are encoded, so neither can add a parameter to the location.
  RedirectPage(request, response,
               "main?topitem=" + UrlQueryValue(t.PARENT_GUID) + "&selecteditem=" + UrlQueryValue(t.GUID));
}

std::string VersionText(const FileVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
         std::to_string(v.build);
}

}  // namespace

std::string NumberedCopyName(const std::string& name, int n) {
  char number[16];
  // The width is a minimum: n = 0 gives "002" and n = 998 gives "1000". Sixteen bytes are enough
  // for any int with its sign and the final zero.
  std::snprintf(number, sizeof number, "%03d", n + 2);
  return name + " - " + number;
}

void FolderEditor(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const Record record = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  auto page = LoadPageTemplate(TemplateFile(context, "Folder.orl"), response);
  if (!page) return;
  std::string name = "New Folder";
  // Stays empty when the GUID names no record. StoreFolder takes an empty GUID as a new folder,
  // but would return null for an unknown one.
  std::string shownGuid;
  if (record) {
    const TestFields t = record->Get();
    name = t.NAME;
    shownGuid = t.GUID;
  }
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  ReplaceTagText(*page, "<%NAME%>", name);
  ReplaceTagText(*page, "<%GUID%>", shownGuid);
  FinishPage(request, response, *page);
}

std::shared_ptr<TServerConnection> StoreFolder(PageContext& context, const std::string& guid, const std::string& name) {
  Record record;
  if (!guid.empty()) {
    record = context.Tests().FindLast(guid);
    // An unknown GUID is not turned into a new folder; SaveFolder sees the null and sends no
    // redirect.
    if (!record) return nullptr;
    record->Update([&](TestFields& t) { t.NAME = name; });
    record->SaveToDB();
  } else {
    record = std::make_shared<TServerConnection>(context.Database());
    record->Update([&](TestFields& t) {
      t.GUID = NewGuid();
      t.ACTIVE = false;
      t.COMM_TYPE = -1;
      t.NAME = name;
    });
    // Stored before it is appended: if SaveToDB throws, the list has gained no folder that the
    // database lacks.
    record->SaveToDB();
    context.Tests().Add(record);
  }
  return record;
}

void SaveFolder(PageContext& context, WebRequest& request, WebResponse& response) {
  if (!StoreFolder(context, request.Param("GUID"), request.Param("NAME"))) return;
  RedirectPage(request, response, "main");
}

// The record must not be null; DeleteConnection checks that before it calls. The order of the
// steps matters: children are moved out, the record is switched off, its rows go, and last it
// leaves the list.
void DeleteRecord(PageContext& context, const std::shared_ptr<TServerConnection>& record) {
  // A copy of the fields, so the folder's GUID can be compared with each child's parent without
  // reading the record again.
  const TestFields doomed = record->Get();
  if (doomed.IsFolder()) {
    // The folder's tests stay, at the top level; each is stored before the folder goes.
    for (const Record& child : context.Tests().Snapshot()) {
      if (child == record) continue;
      // The parent is compared and cleared within one Update call, whose result tells whether this
      // record changed. Records outside the folder are therefore not written to the database.
      const bool moved = child->Update([&](TestFields& t) {
        if (t.PARENT_GUID != doomed.GUID) return false;
        t.PARENT_GUID.clear();
        return true;
      });
      if (moved) child->SaveToDB();
    }
  }
  // Switched off first, so the scheduler starts no new run; a run in progress keeps its record
  // but stores nothing once the rows are deleted.
  record->Update([](TestFields& t) { t.ACTIVE = false; });
  // If this throws, the record is still in the list, though already switched off.
  record->RemoveFromDB();
  context.Tests().Remove(record);
}

void CopyTestOperation(PageContext& context, WebRequest& request, WebResponse& response) {
  const Record source = CopySource(context, request);
  if (!source) return;
  const Record copy = source->CopyTest();
  AddCopy(context, copy);
  RedirectToCopy(request, response, copy);
}

void CopyLotsaTests(PageContext& context, WebRequest& request, WebResponse& response) {
  const Record source = CopySource(context, request);
  if (!source) return;
  const int count = DecimalOrZero(request.Param("count"));
  // Read once before the loop, so the whole series carries the same base name even if the test is
  // renamed meanwhile.
  const std::string name = source->Get().NAME;
  Record last;
  // A count of 3 for "Ping" makes "Ping - 002", "Ping - 003" and "Ping - 004", and the redirect
  // selects the last. Zero or a negative count skips the loop and leaves last null.
  for (int n = 0; n < count; ++n) {
    last = source->CopyTest(NumberedCopyName(name, n));
    AddCopy(context, last);
  }
  if (last) RedirectToCopy(request, response, last);
  else RedirectPage(request, response, "main");
}

void DeleteConnection(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string guid = request.Param("GUID");
  const Record record = guid.empty() ? nullptr : context.Tests().FindLast(guid);
  if (!record) return;
  // Deleting needs a POST. A GET that carries DELETE_CONNECTION, such as a followed link, falls
  // through to the confirmation page unless it also asks to cancel.
  if (request.IsPost() && !request.Param("DELETE_CONNECTION").empty()) {
    DeleteRecord(context, record);
    RedirectPage(request, response, "main");
    return;
  }
  if (!request.Param("CANCEL_DELETE").empty()) {
    RedirectPage(request, response, "main");
    return;
  }
  auto page = LoadPageTemplate(TemplateFile(context, "deletetest.orl"), response);
  if (!page) return;
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTagText(*page, "<%GUID%>", guid);
  ReplaceTagText(*page, "<%NAME%>", record->Get().NAME);
  FinishPage(request, response, *page);
}

void AboutPage(PageContext& context, WebRequest& request, WebResponse& response) {
  AboutPageFor(context, request, response, ProgramPath());
}

void AboutPageFor(PageContext& context, WebRequest& request, WebResponse& response, const std::string& programFile) {
  auto page = LoadPageTemplate(TemplateFile(context, "about.orl"), response);
  if (!page) return;
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  // One ReplaceTag call fills one occurrence, so the repeated call fills a second place where the
  // template shows the name.
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%VISIT_US_LINK%>", VisitUsLink());
  ReplaceTag(*page, "<%EMAIL_SUPPORT_LINK%>", EmailSupportLink());
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  // GetFileVersion can throw; this happens before FinishPage, so no half-filled page is finished.
  ReplaceTagText(*page, "<%VERSION%>", VersionText(GetFileVersion(programFile)));
  FinishPage(request, response, *page);
}

}  // namespace orl
