#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON form of tests, folders and actions in the API: field names are the stored column names
// (TEST, ACTION), kinds and action types are numbers or the names the pages show. Reading a request
// body checks every member against the resource's writable fields and their JSON types. Pure
// functions; any thread.
namespace orl {

struct ActionFields;
struct TestFields;

// Why a request cannot be carried out: the HTTP status, the message and the field at fault ("" when
// the fault is not one field's).
struct ApiFault {
  int status = 400;
  std::string message;
  std::string field;
};

// The request body as one JSON object. 400 for text that is not JSON (or not an object), 415 for a
// content type other than application/json (an empty one is taken as JSON).
std::optional<ApiFault> ParseJsonObject(const std::string& body, const std::string& contentType, nlohmann::json& out);

// The stored number of a kind given as its number, the name the pages show, its word or a former name
// (TestKindTable::FromName: letter case free, e.g. "http", "Ping", "service_systemd", "NT Service
// Status"); none for anything else. Folders (-1) are no kind here.
std::optional<int> KindFromJson(const nlohmann::json& value);
// The stored number of an action type given as its number, its name ("Send Email") or a former name
// ("Send NET SEND"); none otherwise.
std::optional<int> ActionTypeFromJson(const nlohmann::json& value);

// A test as the API shows it: every column except PASSWORD, plus COMM_TYPE_NAME.
nlohmann::json TestToJson(const TestFields& test);
// A folder: GUID and NAME.
nlohmann::json FolderToJson(const TestFields& folder);
// An action: every column except PASSWORD, plus TYPE_NAME.
nlohmann::json ActionToJson(const ActionFields& action);

// Writes the members of body into test; only the writable columns of a test are accepted. 422 naming
// the member for a read-only or unknown one, a wrong JSON type or a number out of range; test may be
// partly written then.
std::optional<ApiFault> ApplyTestJson(const nlohmann::json& body, TestFields& test);
// The same for a folder (NAME only).
std::optional<ApiFault> ApplyFolderJson(const nlohmann::json& body, TestFields& folder);
// The same for an action (TYPE, TARGET, DETAIL, CONDITION, REPEAT_COUNT, USE_DEFAULT, USERNAME, PASSWORD).
std::optional<ApiFault> ApplyActionJson(const nlohmann::json& body, ActionFields& action);

// The JSON schemas of a test and an action for the API's document: as sent (input: every column
// optional, read-only ones marked, PASSWORD write-only, nothing else allowed) or as answered (every
// shown column present).
nlohmann::json TestSchema(bool input);
nlohmann::json ActionSchema(bool input);

}  // namespace orl
