/*
 * Registers a command that fetches the release manifest from the product site and returns its
 * parsed JSON; network failures and malformed JSON both come back as error strings.
 */
#include "settings/update_check.h"

#include "app/site.h"
#include "settings/commands.h"
#include "sync/http_client.h"

namespace settings {

lib::Outcome fetch_latest_release_now() {
    http::Request request;
    request.url = app::product_site() + "/" + std::string(kManifestFile);
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUpdaterAgent)}};
    auto reply = http::send_with_tls_fallback(request, http::kHttpWarning, http::BlockPageTest::Run);
    if (!reply) return std::unexpected(reply.error());

    try {
        return lib::Json::parse(reply->body);
    } catch (const lib::Json::exception& e) {
        // A parse error becomes an error outcome rather than an exception, so the caller sees a
        // single failure type.
        return std::unexpected(std::string("update manifest parse (is latest.json valid JSON?): ") + e.what());
    }
}

void fetch_latest_release(lib::CommandCall& call) { call.blocking([] { return fetch_latest_release_now(); }); }

void register_commands(lib::CommandTable& table) {
    table.add({"fetch_latest_release", lib::RunCode::AJ, fetch_latest_release});
}

}  // namespace settings
