#pragma once

#include <nlohmann/json.hpp>

// The OpenAPI 3.1 document of the JSON API, built from the endpoint table and the column tables, so
// it cannot drift from what the API answers.
namespace orl {

struct ApiCall;

// The whole document: every endpoint with its parameters, request and answer schemas, the error
// schema and the security schemes (bearer token, Basic). Any thread.
nlohmann::json BuildOpenApiDocument();

// GET /openapi.json.
void ApiOpenApiDocument(ApiCall& call);

}  // namespace orl
