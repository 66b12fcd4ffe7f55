#pragma once

// The settings page of the API tokens ("/apitokens"): the list of tokens with a revoke button each and
// a form that creates one. Run on the request's thread like every page.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// "/apitokens": GET and HEAD show the list and the form; a POST with TOKEN_NAME and TOKEN_RIGHT
// ("read" or "write") creates a token and shows it this once, with a note that it is not shown again
// (the answer is not to be stored: "Cache-Control: no-store"). A bad or taken name shows the page
// with the reason (status 400); a hive that cannot be read or written propagates (500).
void ApiTokensPage(PageContext& context, WebRequest& request, WebResponse& response);

// "/revokeapitoken?TOKEN_NAME=…" on GET and HEAD: the confirmation page whose button posts the
// revocation; 404 for a name that is not a token.
void ConfirmRevokeApiToken(PageContext& context, WebRequest& request, WebResponse& response);

// "/revokeapitoken" on POST: revokes the named token and redirects to "/apitokens"; 404 for a name
// that is not a token.
void RevokeApiTokenPage(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
