/*
 * Turns records into JSON, request bodies into records, and both into JSON schemas, all driven by
 * two static column tables. Each table row binds a column name to a pointer to member, so
 * ColumnsToJson, ApplyColumns and ColumnsSchema work for tests and actions alike, and the answers,
 * accepted input and schemas follow the same rows. Folders are handled by hand with GUID and NAME.
 * Faults come back as ApiFault values for the caller to send; the record passed in is changed
 * member by member, so callers that must not keep a partial change pass a copy.
 */
#include "service/web/ApiJsonFields.h"

#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/TestKindTable.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/core/ActionFields.h"
#include "service/core/TestFields.h"

namespace orl {
namespace {

using json = nlohmann::json;

// One column of a record: its name and where it lives in the fields.
template <class Fields>
struct Column {
  using Member = std::variant<std::string Fields::*, int Fields::*, bool Fields::*, double Fields::*>;
  const char* name;
  // The alternative held here decides which JSON type WriteColumn accepts and which type
  // ColumnsSchema states.
  Member member;
  // When false, ApplyColumns takes the column only with the value it already has, and the input
  // schema marks it readOnly.
  bool writable;
};

// A row added here reaches the answers, ApplyTestJson and both schemas at once. The pointer must
// belong to the named column: a mismatch of two members of the same type still compiles and would
// read and write the wrong one.
const std::vector<Column<TestFields>>& TestColumns() {
  using T = TestFields;
  static const std::vector<Column<T>> kColumns = {
      {"GUID", &T::GUID, false},
      {"PARENT_GUID", &T::PARENT_GUID, true},
      {"DEPENDANT_GUID", &T::DEPENDANT_GUID, true},
      {"NAME", &T::NAME, true},
      {"ADDRESS", &T::ADDRESS, true},
      {"PORT", &T::PORT, true},
      {"USE_SSL", &T::USE_SSL, true},
      {"USE_AUTHENTICATION", &T::USE_AUTHENTICATION, false},
      {"COMM_TYPE", &T::COMM_TYPE, true},
      {"FAILCON", &T::FAILCON, true},
      {"EVENT_LOG_TYPE", &T::EVENT_LOG_TYPE, true},
      {"USERNAME", &T::USERNAME, true},
      {"PASSWORD", &T::PASSWORD, true},
      {"STATUS", &T::STATUS, false},
      {"PREVIOUS_STATUS", &T::PREVIOUS_STATUS, false},
      {"INTERVAL", &T::INTERVAL, true},
      {"INTERVAL_SECONDS", &T::INTERVAL_SECONDS, true},
      {"TESTS_SINCE_CHANGE", &T::TESTS_SINCE_CHANGE, false},
      {"TOTAL_TESTS", &T::TOTAL_TESTS, false},
      {"TOTAL_SUCCESSFUL_TESTS", &T::TOTAL_SUCCESSFUL_TESTS, false},
      {"SERVICE_NAME", &T::SERVICE_NAME, true},
      {"LAST_ERROR", &T::LAST_ERROR, false},
      {"PERF_OBJECT", &T::PERF_OBJECT, true},
      {"PERF_INSTANCE", &T::PERF_INSTANCE, true},
      {"PERF_COUNTER", &T::PERF_COUNTER, true},
      {"PING_TIMEOUT", &T::PING_TIMEOUT, true},
      {"FAILCON_TEXT_VALUE", &T::FAILCON_TEXT_VALUE, true},
      {"FAILCON_VALUE", &T::FAILCON_VALUE, false},
      {"RESULT_VALUE", &T::RESULT_VALUE, false},
      {"LAST_TESTED", &T::LAST_TESTED, false},
      {"MONITORING_STARTED", &T::MONITORING_STARTED, false},
      {"ACTIVE", &T::ACTIVE, true},
  };
  return kColumns;
}

// PARENT_GUID is not writable, so a request body cannot move an action to another test.
const std::vector<Column<ActionFields>>& ActionColumns() {
  using A = ActionFields;
  static const std::vector<Column<A>> kColumns = {
      {"PARENT_GUID", &A::PARENT_GUID, false}, {"GUID", &A::GUID, false},
      {"TYPE", &A::TYPE, true},                {"TARGET", &A::TARGET, true},
      {"DETAIL", &A::DETAIL, true},            {"CONDITION", &A::CONDITION, true},
      {"REPEAT_COUNT", &A::REPEAT_COUNT, true}, {"USE_DEFAULT", &A::USE_DEFAULT, true},
      {"USERNAME", &A::USERNAME, true},        {"PASSWORD", &A::PASSWORD, true},
  };
  return kColumns;
}

// The columns never shown: stored passwords do not leave the service.
bool Hidden(std::string_view name) { return name == "PASSWORD"; }

template <class Fields>
json ColumnsToJson(const std::vector<Column<Fields>>& columns, const Fields& fields) {
  json out = json::object();
  for (const auto& c : columns) {
    if (Hidden(c.name)) continue;
    // The lambda is generic because each alternative is a different pointer type. The value keeps
    // its own JSON type: an int becomes a number, a bool becomes true or false.
    std::visit([&](auto member) { out[c.name] = fields.*member; }, c.member);
  }
  return out;
}

ApiFault Unprocessable(const std::string& field, const std::string& message) { return {422, message, field}; }

// Writes one member into the column, checking its JSON type. enumOf reads a kind or type given as a
// word.
template <class Fields>
std::optional<ApiFault> WriteColumn(const Column<Fields>& c, const json& value, Fields& fields,
                                    std::optional<int> (*enumOf)(const json&)) {
  const std::string name = c.name;
  if (auto* text = std::get_if<std::string Fields::*>(&c.member)) {
    if (!value.is_string()) return Unprocessable(name, name + " must be a string");
    // get_if returns a pointer to the pointer to member held in the variant, hence the two stars:
    // one reaches the member pointer, the other applies it to fields.
    fields.**text = value.get<std::string>();
  } else if (auto* flag = std::get_if<bool Fields::*>(&c.member)) {
    if (!value.is_boolean()) return Unprocessable(name, name + " must be true or false");
    fields.**flag = value.get<bool>();
  } else if (auto* number = std::get_if<int Fields::*>(&c.member)) {
    // Code columns leave here with their own check. The general int branch below would accept
    // numbers that are no known code and refuse names.
    if (enumOf) {
      const std::optional<int> code = enumOf(value);
      if (!code) return Unprocessable(name, name + " must be one of the documented numbers or names");
      fields.**number = *code;
      return std::nullopt;
    }
    // Numbers with a fraction part are floats to the parser, so 5.0 is refused here just as 5.5
    // is.
    if (!value.is_number_integer()) return Unprocessable(name, name + " must be a whole number");
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each
    // form is compared in its own 64-bit type before narrowing. For example, 3000000000 exceeds
    // 2147483647 and is refused instead of wrapping to a negative int.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<int>::max()}
                                   : (value.get<std::int64_t>() > std::numeric_limits<int>::max() ||
                                      value.get<std::int64_t>() < std::numeric_limits<int>::min()))
      return Unprocessable(name, name + " is out of range");
    fields.**number = value.get<int>();
  } else {
    // Only double columns get here. There is no code to write them, so their rows must keep
    // writable false.
    return Unprocessable(name, name + " is read-only");
  }
  return std::nullopt;
}

template <class Fields>
std::optional<ApiFault> ApplyColumns(const std::vector<Column<Fields>>& columns, const json& body, Fields& fields,
                                     const char* enumColumn, std::optional<int> (*enumOf)(const json&)) {
  // Taken before the first write, so read-only members are compared with the record's values as
  // they were on entry.
  const json shown = ColumnsToJson(columns, fields);
  for (const auto& [key, value] : body.items()) {
    const Column<Fields>* column = nullptr;
    for (const auto& c : columns)
      if (key == c.name) column = &c;
    // The first fault ends the loop; members handled before it stay written in fields.
    if (!column) return Unprocessable(key, "Unknown field " + key);
    if (!column->writable) {
      // A record read from the API may be sent back whole: a read-only column is accepted unchanged.
      const auto it = shown.find(key);
      // Hidden columns are missing from shown, so a hidden column that is also read-only would be
      // refused with whatever value it came.
      if (it != shown.end() && *it == value) continue;
      return Unprocessable(key, key + " is read-only");
    }
    // Only the one code column of the resource is read through enumOf; the other int columns take
    // plain numbers.
    const bool isEnum = key == enumColumn;
    if (auto fault = WriteColumn(*column, value, fields, isEnum ? enumOf : nullptr)) return fault;
  }
  return std::nullopt;
}

// A number in [0, count) or a name that fromName knows (letter case free).
std::optional<int> CodeFromJson(const json& value, int count, std::optional<int> (*fromName)(const std::string&)) {
  if (value.is_number_integer()) {
    // An unsigned value above the int64 range would turn negative in the cast, so it is first
    // capped at 2^62. 18446744073709551615 becomes 4611686018427387904, which is still far above
    // count and gives none.
    const std::int64_t n = value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                            value.get<std::uint64_t>(), std::uint64_t{1} << 62))
                                                      : value.get<std::int64_t>();
    // Negative numbers give none too, so the folder kind -1 cannot be set through a body.
    if (n >= 0 && n < count) return static_cast<int>(n);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  return fromName(value.get<std::string>());
}

// A code column's schema: the number, and as input also the names the pages show.
json CodeSchema(bool input, int count, std::string (*nameOf)(int), const char* what) {
  // Codes run from 0 without gaps, so the highest valid one is count - 1, matching the range check
  // in CodeFromJson.
  json number = {{"type", "integer"}, {"minimum", 0}, {"maximum", count - 1}};
  if (!input) return number;
  json names = json::array();
  std::string list;
  for (int code = 0; code < count; ++code) {
    names.push_back(nameOf(code));
    // Builds one text of the form "0 = first name, 1 = second name" for the description; the
    // separator is left out before the first entry.
    list += (list.empty() ? "" : ", ") + std::to_string(code) + " = " + nameOf(code);
  }
  return {{"description", std::string("The ") + what + " as its number or its name (letter case free): " + list},
          {"oneOf", json::array({number, {{"type", "string"}, {"examples", names}}})}};
}

json KindSchema(bool input) {
  json schema = CodeSchema(input, kTestKindCount, &TestKindName, "test kind");
  if (!input) return schema;
  // The API's words and the former names are accepted as well.
  json& names = schema["oneOf"][1]["examples"];
  // Index 1 above is the string branch of the oneOf that CodeSchema builds for input; changing the
  // order there would add these names to the number branch. An empty former name means the kind
  // has none.
  for (const auto& row : TestKindTable::All()) {
    names.push_back(row.word);
    if (*row.formerName) names.push_back(row.formerName);
  }
  schema["description"] = schema["description"].get<std::string>() +
                          "; also its word (such as service_systemd) or a former name";
  return schema;
}
json ActionTypeSchema(bool input) { return CodeSchema(input, kActionTypeCount, &ActionTypeName, "action type"); }

template <class Fields>
json ColumnsSchema(const std::vector<Column<Fields>>& columns, bool input, const char* codeColumn,
                   const json& codeSchema) {
  json properties = json::object();
  json required = json::array();
  for (const auto& c : columns) {
    if (!input && Hidden(c.name)) continue;
    json schema;
    // The code column takes the prepared schema, since its member type alone would only say
    // integer.
    if (c.name == std::string_view(codeColumn)) schema = codeSchema;
    else
      std::visit(
          [&](auto member) {
            using Value = std::remove_reference_t<decltype(std::declval<Fields&>().*member)>;
            // The member's type is chosen at compile time for each variant alternative. The last
            // case, double, also allows null because nlohmann/json writes NaN and infinity as
            // null.
            if constexpr (std::is_same_v<Value, std::string>) schema = {{"type", "string"}};
            else if constexpr (std::is_same_v<Value, bool>) schema = {{"type", "boolean"}};
            else if constexpr (std::is_same_v<Value, int>) schema = {{"type", "integer"}};
            else schema = {{"type", json::array({"number", "null"})}};
          },
          c.member);
    if (input && !c.writable) {
      schema["readOnly"] = true;
      schema["description"] = "Read-only: accepted only with its current value";
    }
    // PASSWORD is skipped above for answers, so it appears only in the input schema, as something
    // that can be sent but is not returned.
    if (input && Hidden(c.name)) schema["writeOnly"] = true;
    properties[c.name] = schema;
    if (!input) required.push_back(c.name);
  }
  json out = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  // Input has no required list because a body may name just the members to change.
  if (!input) out["required"] = required;
  return out;
}

}  // namespace

std::optional<ApiFault> ParseJsonObject(const std::string& body, const std::string& contentType, json& out) {
  // The comparison is exact, so contentType has to come in lower case and without parameters. It
  // runs before parsing: a wrong type gives 415 even when the text is not JSON either.
  if (!contentType.empty() && contentType != "application/json")
    return ApiFault{415, "The body must be application/json", ""};
  // The false turns parser exceptions off; bad text, including an empty body, yields a discarded
  // value instead. out is overwritten even when a fault is returned.
  out = json::parse(body, nullptr, false);
  if (out.is_discarded()) return ApiFault{400, "The body is not valid JSON", ""};
  if (!out.is_object()) return ApiFault{400, "The body must be a JSON object", ""};
  return std::nullopt;
}

std::optional<int> KindFromJson(const json& value) { return CodeFromJson(value, kTestKindCount, &TestKindTable::FromName); }

std::optional<int> ActionTypeFromJson(const json& value) {
  return CodeFromJson(value, kActionTypeCount, &ActionTypeFromName);
}

json TestToJson(const TestFields& test) { return ColumnsToJson(TestColumns(), test); }

json FolderToJson(const TestFields& folder) { return json{{"GUID", folder.GUID}, {"NAME", folder.NAME}}; }

json ActionToJson(const ActionFields& action) { return ColumnsToJson(ActionColumns(), action); }

std::optional<ApiFault> ApplyTestJson(const json& body, TestFields& test) {
  return ApplyColumns(TestColumns(), body, test, "COMM_TYPE", &KindFromJson);
}

// Does not use TestColumns although a folder is a TestFields too: that table would let a body set
// ADDRESS, PORT and other test columns on a folder.
std::optional<ApiFault> ApplyFolderJson(const json& body, TestFields& folder) {
  for (const auto& [key, value] : body.items()) {
    if (key == "GUID") {
      if (value == folder.GUID) continue;
      return Unprocessable(key, "GUID is read-only");
    }
    if (key != "NAME") return Unprocessable(key, "Unknown field " + key);
    if (!value.is_string()) return Unprocessable(key, "NAME must be a string");
    folder.NAME = value.get<std::string>();
  }
  return std::nullopt;
}

std::optional<ApiFault> ApplyActionJson(const json& body, ActionFields& action) {
  return ApplyColumns(ActionColumns(), body, action, "TYPE", &ActionTypeFromJson);
}

nlohmann::json TestSchema(bool input) {
  return ColumnsSchema(TestColumns(), input, "COMM_TYPE", KindSchema(input));
}

nlohmann::json ActionSchema(bool input) {
  return ColumnsSchema(ActionColumns(), input, "TYPE", ActionTypeSchema(input));
}

}  // namespace orl
