/*
 * Serves the page that lists API tokens, creates one from a posted form and revokes one after a
 * confirmation. SendTokenPage builds the list page for success and refusal alike; a refusing
 * caller sets the status first and passes the reason as the message. The store is opened on the
 * machine registry for each request, so no token list is kept between requests. Revoking starts at
 * a row's link, passes through the confirmation page, which carries the name along, and ends in a
 * redirect to the list.
 */
#include "service/web/ApiTokenPages.h"

#include <string>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/Text.h"
#include "service/core/ApiTokenStore.h"
#include "service/web/ConfirmPages.h"
#include "service/web/Html.h"
#include "service/web/HtmlText.h"
#include "service/web/PageContext.h"
#include "service/web/PageFunctions.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

// TokenRows spells this name out in its revoke link, so the two have to change together.
constexpr const char* kNameField = "TOKEN_NAME";
constexpr const char* kRightField = "TOKEN_RIGHT";

// One row of the list per token, with its revoke button (which leads to the confirmation page).
Html TokenRows(const std::vector<ApiTokenStore::Entry>& entries) {
  if (entries.empty()) return HtmlLiteral("<tr><td colspan=\"4\" id=\"no-tokens\">No token yet.</td></tr>\r\n");
  Html rows;
  for (const auto& entry : entries) {
    // The name is encoded in two ways: as text in the cell and as a query value in the link.
    // Without the second, a name such as A&B would be cut at the ampersand.
    rows += HtmlLiteral("<tr><td class=\"token-name\">") + Html::Escape(entry.name) + HtmlLiteral("</td><td>") +
            Html::Escape(ApiTokenStore::RightName(entry.right)) + HtmlLiteral("</td><td>") +
            Html::Escape(FormatDateTime(entry.created)) +
            HtmlLiteral("</td><td><a class=\"button button-quiet\" href=\"revokeapitoken?TOKEN_NAME=") +
            UrlQueryHtml(entry.name) + HtmlLiteral("\">Revoke</a></td></tr>\r\n");
  }
  return rows;
}

// The page with the list; message is plain text, newToken the token created by this request.
void SendTokenPage(PageContext& context, WebRequest& request, WebResponse& response, const std::string& message,
                   const std::string& newName, const std::string& newToken) {
  auto page = LoadPageTemplate(TemplateFile(context, "apitokens.orl"), response);
  if (!page) return;
  ApiTokenStore store(context.MachineRegistry());
  ReplaceTag(*page, "<%APPLICATION_NAME%>", kProductName);
  ReplaceTag(*page, "<%TEST_MENU%>", BuildCommonMenu(context.Settings().ServiceStatus));
  // The message can hold a name typed by the user, so it is inserted as text and not as markup.
  ReplaceTagText(*page, "<%MESSAGE%>", message);
  Html shown;
  if (!newToken.empty()) {
    shown = HtmlLiteral("<fieldset id=\"new-token\"><legend>The new token &ldquo;") + Html::Escape(newName) +
            HtmlLiteral("&rdquo;</legend><p><code id=\"new-token-value\">") + Html::Escape(newToken) +
            HtmlLiteral("</code></p><p class=\"editor-hint\">Copy it now: it is not shown again. Only a hash of it is "
                        "stored, so a lost token cannot be read back; revoke it and create another.</p>"
                        "</fieldset>\r\n");
    // The token must not stay in a cache or be shown again by the browser's history.
    response.AddHeader("Cache-Control", "no-store");
  }
  // Replaced even when there is no new token, so that the tag itself does not stay on the page.
  ReplaceTag(*page, "<%NEW_TOKEN%>", shown);
  // The list is read here, after any creation, so a token made by this request already has its
  // row.
  ReplaceTag(*page, "<%TOKEN_ROWS%>", TokenRows(store.List()));
  FinishPage(request, response, *page);
}

// Compares without regard to case, so "Backup" finds a token named "backup". An empty name matches
// nothing.
bool TokenExists(PageContext& context, const std::string& name) {
  if (name.empty()) return false;
  for (const auto& entry : ApiTokenStore(context.MachineRegistry()).List())
    if (Lower(entry.name) == Lower(name)) return true;
  return false;
}

}  // namespace

void ApiTokensPage(PageContext& context, WebRequest& request, WebResponse& response) {
  if (!request.IsPost()) {
    SendTokenPage(context, request, response, {}, {}, {});
    return;
  }
  const std::string name = request.Param(kNameField);
  const auto right = ApiTokenStore::ParseRight(request.Param(kRightField));
  // An unknown right is refused before the store is opened, so nothing is created for it.
  if (!right) {
    response.SetStatus(400);
    SendTokenPage(context, request, response, "The right of a token is read or write.", {}, {});
    return;
  }
  ApiTokenStore store(context.MachineRegistry());
  const ApiTokenStore::Created created = store.Create(name, *right, context.GetClock().Now());
  // An empty error means success; otherwise the store's own reason is shown and no token is passed
  // on.
  if (!created.error.empty()) {
    response.SetStatus(400);
    SendTokenPage(context, request, response, created.error, {}, {});
    return;
  }
  // Answers with the page itself rather than a redirect, because the clear token exists just in
  // this request and a redirect would lose it.
  SendTokenPage(context, request, response, "The token \"" + name + "\" was created.", name, created.token);
}

void ConfirmRevokeApiToken(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string name = request.Param(kNameField);
  // Checked here so that the page does not ask about a token that is not there. The token can
  // still vanish before the button is pressed, so the post handles that case again.
  if (!TokenExists(context, name)) {
    response.SetStatus(404);
    SendTokenPage(context, request, response, "There is no token named \"" + name + "\".", {}, {});
    return;
  }
  // The last value is the route the button posts to. SendConfirmation repeats the request's
  // parameters as hidden fields, which is how TOKEN_NAME reaches it.
  SendConfirmation(context, request, response,
                   {"Revoke API Token", "Revoke the token \"" + name + "\"?",
                    "Scripts that use it are refused from now on. This cannot be undone; a new token can be created.",
                    "Revoke", "revokeapitoken"});
}

void RevokeApiTokenPage(PageContext& context, WebRequest& request, WebResponse& response) {
  const std::string name = request.Param(kNameField);
  // An empty name is refused without calling the store; a false from Revoke means that no token
  // was removed.
  if (name.empty() || !ApiTokenStore(context.MachineRegistry()).Revoke(name)) {
    response.SetStatus(404);
    SendTokenPage(context, request, response, "There is no token named \"" + name + "\".", {}, {});
    return;
  }
  // Redirecting means that reloading the list does not send the revocation a second time.
  RedirectPage(request, response, "apitokens");
}

}  // namespace orl
