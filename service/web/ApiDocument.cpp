/*
 * Builds the OpenAPI description of the JSON API and serves it. BuildOpenApiDocument walks the
 * ApiEndpoints table and turns each row into an operation, deriving parameters, body and possible
 * answers from the row's path, status, schema names and write flag. Operations point to schemas by
 * name, and Schemas supplies the definitions under those names. The document is built on the first
 * request and reused afterwards.
 */
#include "service/web/ApiDocument.h"

#include <string>

#include "service/web/ApiJsonFields.h"
#include "service/web/ApiReply.h"
#include "service/web/ApiRouter.h"

namespace orl {
namespace {

using json = nlohmann::json;

// The name must be a key of the object Schemas returns, otherwise the reference in the document
// leads nowhere.
json Ref(const std::string& schema) { return {{"$ref", "#/components/schemas/" + schema}}; }

json JsonContent(const json& schema) { return {{"application/json", {{"schema", schema}}}}; }

json ErrorAnswer(const std::string& description) {
  return {{"description", description}, {"content", JsonContent(Ref("Error"))}};
}

// The name must equal the word between braces in the path, since that is how a client matches the
// parameter to its place. OpenAPI requires path parameters to be marked as required.
json GuidParameter(const std::string& name, const std::string& what) {
  return {{"name", name},
          {"in", "path"},
          {"required", true},
          {"description", "The GUID of the " + what + " (\"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\", braces %-encoded or not)"},
          {"schema", {{"type", "string"}}}};
}

json Schemas() {
  json folder = {{"type", "object"},
                 {"properties", {{"GUID", {{"type", "string"}}}, {"NAME", {{"type", "string"}}}}},
                 {"required", json::array({"GUID", "NAME"})},
                 {"additionalProperties", false}};
  // Nothing is required here, as a new folder may omit its name. GUID is listed although it is
  // read-only, because additionalProperties false would otherwise rule out sending back a folder
  // as it was read.
  json folderInput = {{"type", "object"},
                      {"properties",
                       {{"GUID", {{"type", "string"}, {"readOnly", true}}},
                        {"NAME", {{"type", "string"}, {"description", "\"New Folder\" when a new folder names none"}}}}},
                      {"additionalProperties", false}};
  // By its description, passed needs both a completed run and an unmet fail condition, so it is
  // not simply the opposite of failConditionMet.
  json runResult = {{"type", "object"},
                    {"properties",
                     {{"passed", {{"type", "boolean"}, {"description", "The test ran and its fail condition was not met"}}},
                      {"failConditionMet", {{"type", "boolean"}}},
                      {"detail", {{"type", "string"}, {"description", "The run's detail text (plain text)"}}},
                      {"tookMs", {{"type", "integer"}, {"minimum", 0}}}}},
                    {"required", json::array({"passed", "failConditionMet", "detail", "tookMs"})},
                    {"additionalProperties", false}};
  // RESULT_VALUE is required yet may be null, so clients find the member even without a number.
  // maintenance is left out of the required list, so clients must cope with its absence.
  json statusEntry = {
      {"type", "object"},
      {"properties",
       {{"GUID", {{"type", "string"}}},
        {"NAME", {{"type", "string"}}},
        {"STATE", {{"type", "integer"}, {"minimum", 0}, {"maximum", 3}}},
        {"STATE_NAME",
         {{"type", "string"},
          {"enum", json::array({"Available", "Pending Notification", "Unavailable", "Not Monitoring"})}}},
        {"LAST_TESTED", {{"type", "string"}, {"description", "Local time \"YYYY-MM-DD HH:MM:SS\"; \"\" before the first run"}}},
        {"RESULT_VALUE", {{"type", json::array({"number", "null"})}}},
        {"LAST_ERROR", {{"type", "string"}, {"description", "The detail text of the last run (plain text)"}}},
        {"maintenance", {{"type", "boolean"}, {"description", "Inside a maintenance window now: no action fires"}}}}},
      {"required", json::array({"GUID", "NAME", "STATE", "STATE_NAME", "LAST_TESTED", "RESULT_VALUE", "LAST_ERROR"})},
      {"additionalProperties", false}};
  json status = {{"type", "object"},
                 {"properties", {{"monitoring", {{"type", "boolean"}}}, {"tests", {{"type", "array"}, {"items", statusEntry}}}}},
                 {"required", json::array({"monitoring", "tests"})},
                 {"additionalProperties", false}};
  const json text = {{"type", "string"}};
  // Shared by the answer and the input schema, so a change here alters both. Which members matter
  // depends on KIND: FROM and TO for a one-off window, DAYS, START and LENGTH for a weekly one.
  // That is why the input requires only KIND, while the answer lists all members as required. The
  // LENGTH limit of 10080 minutes is 7 * 24 * 60, one full week.
  json windowProperties = {
      {"GUID", {{"type", "string"}, {"readOnly", true}}},
      {"KIND", {{"type", "string"}, {"enum", json::array({"oneoff", "weekly"})}}},
      {"FROM", {{"type", "string"}, {"description", "One-off: local start \"YYYY-MM-DD HH:MM\" (included)"}}},
      {"TO", {{"type", "string"}, {"description", "One-off: local end (excluded)"}}},
      {"DAYS", {{"type", "string"}, {"description", "Weekly: day names, e.g. \"Mon,Wed\" (Sun to Sat)"}}},
      {"START", {{"type", "string"}, {"description", "Weekly: local start time \"HH:MM\""}}},
      {"LENGTH", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10080}, {"description", "Weekly: minutes"}}},
      {"NOTE", text}};
  json window = {{"type", "object"},
                 {"properties", windowProperties},
                 {"required", json::array({"GUID", "KIND", "FROM", "TO", "DAYS", "START", "LENGTH", "NOTE"})},
                 {"additionalProperties", false}};
  json windowInput = {{"type", "object"},
                      {"properties", windowProperties},
                      {"required", json::array({"KIND"})},
                      {"additionalProperties", false}};
  // Only message is required, because a fault such as an unknown GUID concerns no single column.
  json error = {{"type", "object"},
                {"properties",
                 {{"message", {{"type", "string"}}},
                  {"field", {{"type", "string"}, {"description", "The stored column at fault, when one is"}}}}},
                {"required", json::array({"message"})},
                {"additionalProperties", false}};
  // These keys are the names that Ref and the endpoint table's schema columns use, so renaming one
  // means changing it there too. For tests and actions the flag selects the input form of the
  // schema.
  return {{"Test", TestSchema(false)},
          {"TestInput", TestSchema(true)},
          {"TestList", {{"type", "array"}, {"items", Ref("Test")}}},
          {"Action", ActionSchema(false)},
          {"ActionInput", ActionSchema(true)},
          {"ActionList", {{"type", "array"}, {"items", Ref("Action")}}},
          {"Folder", folder},
          {"FolderInput", folderInput},
          {"FolderList", {{"type", "array"}, {"items", Ref("Folder")}}},
          {"MaintenanceWindow", window},
          {"MaintenanceWindowInput", windowInput},
          {"MaintenanceWindowList", {{"type", "array"}, {"items", Ref("MaintenanceWindow")}}},
          {"RunResult", runResult},
          {"Status", status},
          {"Error", error}};
}

// "get_tests_guid_actions": the method and the path's words, URL-safe.
std::string OperationId(const ApiEndpoint& e) {
  std::string id;
  // The shift works only for the letters A to Z, so the table must hold methods in upper case: 'G'
  // (71) - 65 + 97 gives 103, 'g'.
  for (char c : e.method) id += static_cast<char>(c - 'A' + 'a');
  // Braces vanish, while slash and dot both become an underscore. GET on "/a/b" and on "/a.b"
  // would therefore share the id "get_a_b", although operation ids have to be unique.
  for (char c : e.path) {
    if (c == '/') id += '_';
    else if (c != '{' && c != '}') id += c == '.' ? '_' : c;
  }
  return id;
}

json Operation(const ApiEndpoint& e) {
  json op = {{"summary", e.summary}, {"operationId", OperationId(e)}};
  json parameters = json::array();
  // rfind with position 0 tests only the start of the path, so "/folders/{guid}" speaks of a
  // folder and other paths with {guid} of a test.
  if (e.path.find("{guid}") != std::string::npos)
    parameters.push_back(GuidParameter("guid", e.path.rfind("/folders", 0) == 0 ? "folder" : "test"));
  // The same placeholder serves two kinds of object; a path containing "/maintenance/" makes it a
  // maintenance window.
  if (e.path.find("{actionGuid}") != std::string::npos)
    parameters.push_back(GuidParameter(
        "actionGuid", e.path.find("/maintenance/") != std::string::npos ? "maintenance window" : "action"));
  if (!parameters.empty()) op["parameters"] = parameters;
  // The body is optional for paths containing "/run" and required elsewhere. This is a substring
  // match, so a new path with "/run" anywhere in it also gets the optional body and the 500 answer
  // below.
  if (!e.requestSchema.empty())
    op["requestBody"] = {{"required", e.path.find("/run") == std::string::npos},
                         {"content", JsonContent(Ref(e.requestSchema))}};

  json responses = json::object();
  const std::string code = std::to_string(e.status);
  // An empty response schema has two meanings: with status 204 there is no content, and with
  // another status the answer is described as this document itself. A new endpoint that returns
  // JSON therefore needs a schema name.
  if (e.responseSchema.empty() && e.status == 204) responses[code] = {{"description", "Done"}};
  else if (e.responseSchema.empty())
    responses[code] = {{"description", "The OpenAPI document"}, {"content", JsonContent({{"type", "object"}})}};
  else
    responses[code] = {{"description", "Done"}, {"content", JsonContent(Ref(e.responseSchema))}};
  responses["401"] = ErrorAnswer("No valid credentials");
  if (e.writes) responses["403"] = ErrorAnswer("The credentials may only read, or a cross-site request");
  // Parameters exist only for paths that carry a GUID, so only those can miss their object.
  if (!parameters.empty()) responses["404"] = ErrorAnswer("The GUID names nothing of that kind");
  responses["405"] = ErrorAnswer("The path does not answer this method (see the Allow header)");
  // These answers concern reading and checking a body, so they appear only for endpoints that take
  // one. The 413 is described without the JSON error content the others have.
  if (!e.requestSchema.empty()) {
    responses["400"] = ErrorAnswer("The body is not a JSON object");
    responses["413"] = {{"description", "The body is larger than 1 MiB"}};
    responses["415"] = ErrorAnswer("The body is not application/json");
    responses["422"] = ErrorAnswer("A field is unknown, read-only, of the wrong type or refused by the editor's checks");
  }
  if (e.path.find("/run") != std::string::npos) responses["500"] = ErrorAnswer("The test could not be run");
  op["responses"] = responses;
  return op;
}

}  // namespace

json BuildOpenApiDocument() {
  // Created as an object so that an empty table would still give {} and not null.
  json paths = json::object();
  for (const ApiEndpoint& e : ApiEndpoints()) {
    std::string method = e.method;
    // OpenAPI keys the operations of a path by the method in lower case. Rows with the same path
    // but different methods gather under one path entry, which the first of them creates.
    for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
    paths[e.path][method] = Operation(e);
  }
  // The two security entries are alternatives, so either scheme suffices; one object holding both
  // would demand both at once. They apply to every operation, since Operation sets no security of
  // its own. The paths of the table are relative to the server URL "/api/v1" and must not repeat
  // it.
  return {
      {"openapi", "3.1.0"},
      {"info",
       {{"title", "Orbeline API"},
        {"version", "1"},
        {"description",
         "Tests, folders and actions of the service, as the web pages show and edit them. Field names are "
         "the stored column names. Writes are checked and stored exactly as the editors check and store. A PUT "
         "changes the members given; read-only members may be sent back with their current value. Stored "
         "passwords are never answered."}}},
      {"servers", json::array({{{"url", "/api/v1"}}})},
      {"security", json::array({{{"bearerToken", json::array()}}, {{"basic", json::array()}}})},
      {"paths", paths},
      {"components",
       {{"schemas", Schemas()},
        {"securitySchemes",
         {{"bearerToken", {{"type", "http"}, {"scheme", "bearer"}, {"description", "An API token of the settings"}}},
          {"basic", {{"type", "http"}, {"scheme", "basic"}, {"description", "The web interface's user name and password"}}}}}}},
  };
}

void ApiOpenApiDocument(ApiCall& call) {
  // A static local is initialised once even when first requests arrive together, and being const
  // it can then be read by several threads. Later changes to what it was built from do not show
  // until the process restarts.
  static const json kDocument = BuildOpenApiDocument();
  SendApiJson(call.response, 200, kDocument);
}

}  // namespace orl
