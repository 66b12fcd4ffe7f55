#pragma once

#include <memory>
#include <string>

// The pages and operations that act on whole tests and folders or show fixed information: the folder
// editor and its save, copying a test once or many times, the delete confirmation and the about page. Each runs on its request's thread; a GUID that names no record leaves the
// response as it is (the dispatcher's default answer), except for the folder editor, which then
// offers a new folder.
namespace orl {

class PageContext;
class TServerConnection;
class WebRequest;
class WebResponse;

// "/folder?GUID=": "Folder.orl" with the NAME and GUID of the last record with that GUID, or
// "New Folder" and an empty GUID when there is none.
void FolderEditor(PageContext& context, WebRequest& request, WebResponse& response);

// "/savefolder" (GUID, NAME): renames the last record with that GUID (whatever its kind) and stores
// it, or with an empty GUID creates, stores and appends a new folder; redirects to "main".
void SaveFolder(PageContext& context, WebRequest& request, WebResponse& response);

// What "/savefolder" stores: renames the last record with that GUID and stores it, or with an empty
// GUID creates, stores and appends a new folder of that name. Returns the record; null when the GUID
// names none (nothing is stored then). Request threads.
std::shared_ptr<TServerConnection> StoreFolder(PageContext& context, const std::string& guid, const std::string& name);

// What "/deleteconnection" does on DELETE_CONNECTION: a folder's tests move to the top level (each
// stored), the record is switched off, its rows deleted and it leaves the list. Request threads.
void DeleteRecord(PageContext& context, const std::shared_ptr<TServerConnection>& record);

// "/copytest?selecteditem=": stores and appends "Copy of <name>" of the first test with that GUID
// (folders are not copied), with copies of its actions under new GUIDs, checks it at once when it is
// active and redirects to the main page with the copy selected in its folder.
void CopyTestOperation(PageContext& context, WebRequest& request, WebResponse& response);

// "/copylotsatests?selecteditem=&count=": count copies named "<name> - 002", "<name> - 003" …
// (count not a decimal number reads as 0); selects the last one. No copy: redirect to "main".
void CopyLotsaTests(PageContext& context, WebRequest& request, WebResponse& response);

// "/deleteconnection?GUID=": with DELETE_CONNECTION deletes the record (a folder's tests move to the
// top level and are stored first; the record is switched off, its rows in all four tables are
// deleted, so a run still in progress stores nothing, and it leaves the list), then "main"; with
// CANCEL_DELETE only "main"; otherwise the confirmation "deletetest.orl".
void DeleteConnection(PageContext& context, WebRequest& request, WebResponse& response);

// "/about": "about.orl" with the links and the version of the running program file.
void AboutPage(PageContext& context, WebRequest& request, WebResponse& response);
// The same with the version of programFile. Throws std::runtime_error "Cannot get file version
// information for <file>" when the file carries no version (the dispatcher answers 500).
void AboutPageFor(PageContext& context, WebRequest& request, WebResponse& response, const std::string& programFile);


// The name of the n-th of several copies (n from 0): name, " - ", n + 2 with at least three digits.
std::string NumberedCopyName(const std::string& name, int n);

}  // namespace orl
