#pragma once

#include <string>
#include <string_view>

// The settings pages ("/settings", "/savesettings", templates "settings.orl" … "settings4.orl"): one
// form in four tabs. Every template carries every settings field, those of the other tabs as hidden
// fields, so a save reads the whole form whichever tab posted it.
//
// A page never shows a stored password: the password fields carry the placeholder of PasswordField.h,
// and a posted placeholder keeps the stored password. The values a mail server test posts are shown
// on the page it builds but never enter the kernel's working settings; every page build ends by
// reading the settings anew from the hive. Every function runs on its request's thread.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;
struct TSettings;

// Route "/settings": the tab the request chooses (SettingsTabFor), with the stored settings.
void SettingsPage(PageContext& context, WebRequest& request, WebResponse& response);

// Route "/savesettings": with "TEST_MAIL_SETTINGS" the posted mail servers are tested and the page
// shows the results (nothing is stored). Otherwise the form is stored and the browser goes to
// "restart" when the web port changed (the new port is also written as ClientPort under the product
// key), to the tab of a pressed tab button, or to "main". A web port outside 1..65535 is refused with
// a message on the general tab and nothing is stored. A hive that cannot be written answers 500 with
// the reason (RegistryError propagates to the dispatcher).
void SaveSettingsPage(PageContext& context, WebRequest& request, WebResponse& response);

// The tab (1..4) a request chooses: the first of the buttons "GENERAL_TAB.x", "EMAIL_TAB.x",
// "DEFAULTS_TAB.x", "DATABASE_TAB.x" with a non-empty value, else "CURRENT_PAGE" when it is "1".."4",
// else 1. Pure.
int SettingsTabFor(const WebRequest& request);

// A check box of the form: true when a parameter of exactly that name is present and its value is not
// "no" (the hidden fields of the other tabs carry "yes" or "no"). Pure.
bool PostedCheckBox(const WebRequest& request, std::string_view name);

// A time of day as the form shows it: "HH:MM:SS" (24 hours) of the fraction of a date-time. Pure.
std::string TimeOfDayText(double dateTime);

// A time of day typed into the form: "H:MM", "H:MM:SS", either with an optional "AM"/"PM", blanks
// around ignored; the fraction of a day it means, or 0 (midnight) when the text is no time of day.
// Pure.
double ParseTimeOfDay(const std::string& text);

}  // namespace orl
