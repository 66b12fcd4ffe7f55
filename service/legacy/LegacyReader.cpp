/*
 * Turns the element tree of the old data file into plain records: one settings record, and a list
 * of tests that carry their actions. Tables pair an element name with a value form and a member
 * pointer; the template ReadFields walks such a table, finds each element and converts its text
 * with the functions of LegacyValueForms. A new column of a known form therefore needs a table
 * row, not new reading code. An exception from a conversion passes through to the caller, and the
 * records read so far are lost with it.
 */
#include "service/legacy/LegacyReader.h"

#include <variant>

#include "service/legacy/LegacyValueForms.h"
#include "service/legacy/LegacyXmlDocument.h"

namespace orl {
namespace {

// Chooses the conversion where the member's type alone leaves it open: a string is plain or
// scrambled, a bool has three forms, a double is a number or a date-time. For an int member the
// form is not looked at.
enum class Form {
  Text,
  Integer,       // decimal; anything else keeps the default
  Number,        // decimal number; anything else keeps the default
  Flag,          // true exactly for "True"
  FlagTrueUnlessFalse,  // false exactly for "False"
  Boolean,       // required: true/false in any case or a whole number
  DateTime,      // 0 when unreadable
  Scrambled,     // a stored password
};

template <class R>
struct Field {
  const char* element;
  Form form;
  // The alternative held is the member's type, which ReadFields dispatches on; a member of another
  // type does not compile in a row.
  std::variant<std::string R::*, int R::*, bool R::*, double R::*> member;
};

using S = TSettings2_1;
const Field<S> kSettingsFields[] = {
    {"SMTP_SERVER", Form::Text, &S::SMTP_SERVER},
    {"SMTP_EMAIL_ADDRESS", Form::Text, &S::SMTP_EMAIL_ADDRESS},
    {"SMTP_USERNAME", Form::Text, &S::SMTP_USERNAME},
    {"SMTP_PASSWORD", Form::Scrambled, &S::SMTP_PASSWORD},
    {"SMTP_PORT", Form::Integer, &S::SMTP_PORT},
    {"USE_SSL", Form::Flag, &S::USE_SSL},
    {"SMTP_SERVER2", Form::Text, &S::SMTP_SERVER2},
    {"SMTP_EMAIL_ADDRESS2", Form::Text, &S::SMTP_EMAIL_ADDRESS2},
    {"SMTP_USERNAME2", Form::Text, &S::SMTP_USERNAME2},
    {"SMTP_PASSWORD2", Form::Scrambled, &S::SMTP_PASSWORD2},
    {"SMTP_PORT2", Form::Integer, &S::SMTP_PORT2},
    {"USE_SSL2", Form::Flag, &S::USE_SSL2},
    {"DEFAULT_EMAIL", Form::Text, &S::DEFAULT_EMAIL},
    {"DEFAULT_NET_SEND", Form::Text, &S::DEFAULT_NET_SEND},
    {"DEFAULT_LOG_ON_AS", Form::Text, &S::DEFAULT_LOG_ON_AS},
    {"DEFAULT_LOG_ON_AS_PASSWORD", Form::Scrambled, &S::DEFAULT_LOG_ON_AS_PASSWORD},
    {"HTTP_PORT", Form::Integer, &S::HTTP_PORT},
    {"CURRENT_FILE_VERSION", Form::Integer, &S::CURRENT_FILE_VERSION},
    {"REFRESH_BROWSER", Form::Flag, &S::REFRESH_BROWSER},
    {"HIDE_ADDRESS_COLUMN", Form::Flag, &S::HIDE_ADDRESS_COLUMN},
    {"HIDE_TEST_TYPE_COLUMN", Form::Flag, &S::HIDE_TEST_TYPE_COLUMN},
    {"HIDE_LAST_TESTED_COLUMN", Form::Flag, &S::HIDE_LAST_TESTED_COLUMN},
    {"SERVICE_STATUS", Form::FlagTrueUnlessFalse, &S::SERVICE_STATUS},
    {"SERVER_USERNAME", Form::Text, &S::SERVER_USERNAME},
    {"SERVER_PASSWORD", Form::Scrambled, &S::SERVER_PASSWORD},
};

using T = TestFields;
// These names are searched through the whole CONNECTION element, its ACTIONS included. That works
// because the action names start with ACTION_ and names are compared whole: a test without
// PASSWORD is not given the ACTION_PASSWORD of its first action. A new row must not reuse a name
// that occurs inside ACTIONS.
const Field<T> kConnectionFields[] = {
    {"GUID", Form::Text, &T::GUID},
    {"PARENT_GUID", Form::Text, &T::PARENT_GUID},
    {"DEPENDANT_GUID", Form::Text, &T::DEPENDANT_GUID},
    {"NAME", Form::Text, &T::NAME},
    {"ADDRESS", Form::Text, &T::ADDRESS},
    {"PORT", Form::Integer, &T::PORT},
    {"USE_SSL", Form::Flag, &T::USE_SSL},
    {"USE_AUTHENTICATION", Form::Flag, &T::USE_AUTHENTICATION},
    {"ACTIVE", Form::Flag, &T::ACTIVE},
    {"COMM_TYPE", Form::Integer, &T::COMM_TYPE},
    {"FAILCON", Form::Integer, &T::FAILCON},
    {"EVENT_LOG_TYPE", Form::Text, &T::EVENT_LOG_TYPE},
    {"USERNAME", Form::Text, &T::USERNAME},
    {"PASSWORD", Form::Scrambled, &T::PASSWORD},
    {"STATUS", Form::Integer, &T::STATUS},
    {"PREVIOUS_STATUS", Form::Integer, &T::PREVIOUS_STATUS},
    {"INTERVAL", Form::Integer, &T::INTERVAL},
    {"INTERVAL_SECONDS", Form::Integer, &T::INTERVAL_SECONDS},
    {"TESTS_SINCE_CHANGE", Form::Integer, &T::TESTS_SINCE_CHANGE},
    {"TOTAL_TESTS", Form::Integer, &T::TOTAL_TESTS},
    {"TOTAL_SUCCESSFUL_TESTS", Form::Integer, &T::TOTAL_SUCCESSFUL_TESTS},
    {"SERVICE_NAME", Form::Text, &T::SERVICE_NAME},
    {"LAST_ERROR", Form::Text, &T::LAST_ERROR},
    {"PERF_OBJECT", Form::Text, &T::PERF_OBJECT},
    {"PERF_INSTANCE", Form::Text, &T::PERF_INSTANCE},
    {"PERF_COUNTER", Form::Text, &T::PERF_COUNTER},
    {"PING_TIMEOUT", Form::Integer, &T::PING_TIMEOUT},
    {"FAILCON_TEXT_VALUE", Form::Text, &T::FAILCON_TEXT_VALUE},
    {"FAILCON_VALUE", Form::Number, &T::FAILCON_VALUE},
    {"RESULT_VALUE", Form::Number, &T::RESULT_VALUE},
    {"LAST_TESTED", Form::DateTime, &T::LAST_TESTED},
    {"MONITORING_STARTED", Form::DateTime, &T::MONITORING_STARTED},
};

using A = TTestAction2_1;
// The two Boolean rows have no default to fall back on: an action lacking either makes
// ReadLegacyConnections throw, which discards the tests already read as well.
const Field<A> kActionFields[] = {
    {"ACTION_PARENT_GUID", Form::Text, &A::ACTION_PARENT_GUID},
    {"ACTION_GUID", Form::Text, &A::ACTION_GUID},
    {"ACTION_TYPE", Form::Integer, &A::ACTION_TYPE},
    {"ACTION_USERNAME", Form::Text, &A::ACTION_USERNAME},
    {"ACTION_PASSWORD", Form::Scrambled, &A::ACTION_PASSWORD},
    {"ACTION_TARGET", Form::Text, &A::ACTION_TARGET},
    {"ACTION_DETAIL", Form::Text, &A::ACTION_DETAIL},
    {"ACTION_CONDITION", Form::Boolean, &A::ACTION_CONDITION},
    {"ACTION_REPEAT_COUNT", Form::Integer, &A::ACTION_REPEAT_COUNT},
    {"ACTION_USE_DEFAULT", Form::Boolean, &A::ACTION_USE_DEFAULT},
};

// Joins the call operators of several lambdas into one object, so that std::visit can pick one by
// the member pointer's type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Where ReadFields looks for a field's element.
enum class Scope {
  Descendants,  // anywhere below the element
  Children,     // among the element's own children only
};

// Reads every field of the table from the elements below within into record; a field whose element
// is missing, or whose text does not fit its form, keeps the default the record was built with.
template <class R, std::size_t N>
void ReadFields(const LegacyXmlDocument& doc, LegacyXmlDocument::Element within, Scope scope,
                const Field<R> (&fields)[N], const PasswordScrambler& scrambler, R& record) {
  // The reference text below needs an empty string that outlives the expression when the element
  // is missing.
  static const std::string kEmpty;
  for (const auto& f : fields) {
    const auto element = scope == Scope::Children ? doc.FindChild(within, f.element) : doc.FindFirst(within, f.element);
    const std::string& text = element ? doc.Text(*element) : kEmpty;
    // Only the int case and the plain double case pass the record's current value as the fallback.
    // Strings, flags and date-times are overwritten even when the element is missing: from empty
    // text, Text gives an empty string, Flag false, FlagTrueUnlessFalse true, and Boolean throws.
    std::visit(Overloaded{
                   [&](std::string R::*m) {
                     if (f.form == Form::Scrambled) record.*m = LegacyScrambled(text, scrambler, f.element);
                     else record.*m = text;
                   },
                   [&](int R::*m) { record.*m = LegacyInteger(text, record.*m); },
                   [&](bool R::*m) {
                     if (f.form == Form::Boolean) record.*m = LegacyBoolean(text, f.element);
                     else if (f.form == Form::FlagTrueUnlessFalse) record.*m = text != "False";
                     else record.*m = LegacyFlag(text);
                   },
                   [&](double R::*m) {
                     if (f.form == Form::DateTime) record.*m = LegacyDateTime(text);
                     else record.*m = LegacyNumber(text, record.*m);
                   },
               },
               f.member);
  }
}

}  // namespace

TSettings2_1 ReadLegacySettings(const LegacyXmlDocument& doc, const PasswordScrambler& scrambler) {
  // Starts with the old format's defaults, so a missing SMTP_PORT stays 25 and a missing HTTP_PORT
  // stays 1530.
  TSettings2_1 settings;
  // The settings are children of the document element: a test's USE_SSL further down is not the
  // mail server's, whether the settings are missing or written after the tests.
  ReadFields(doc, doc.Root(), Scope::Children, kSettingsFields, scrambler, settings);
  return settings;
}

std::vector<TServerConnection2_1> ReadLegacyConnections(const LegacyXmlDocument& doc,
                                                        const PasswordScrambler& scrambler) {
  std::vector<TServerConnection2_1> out;
  // Takes the first CONNECTIONS at any depth below the document element; a second one is not read.
  const auto connections = doc.FindFirst(doc.Root(), "CONNECTIONS");
  if (!connections) return out;
  for (const auto element : doc.Children(*connections)) {
    if (doc.Name(element) != "CONNECTION") continue;
    TServerConnection2_1 test;
    ReadFields(doc, element, Scope::Descendants, kConnectionFields, scrambler, test.Fields);
    if (const auto actions = doc.FindFirst(element, "ACTIONS")) {
      // Unlike the tests, these children are not checked by name: each is read as an action, so a
      // stray empty element throws for its missing ACTION_CONDITION.
      for (const auto actionElement : doc.Children(*actions)) {
        TTestAction2_1 action;
        ReadFields(doc, actionElement, Scope::Descendants, kActionFields, scrambler, action);
        test.Actions.push_back(std::move(action));
      }
    }
    out.push_back(std::move(test));
  }
  return out;
}

}  // namespace orl
