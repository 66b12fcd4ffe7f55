#pragma once

namespace orl {

// What a request to the machine interfaces ("/metrics", "/api/v1/…") may do once its credentials
// were accepted: read only (a read-only API token, or "/metrics" opened without credentials), or
// read and change (the web credentials, a read-write API token).
enum class ApiRight { kRead, kWrite };

}  // namespace orl
