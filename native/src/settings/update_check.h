#pragma once
// The release check: the core only fetches the product site's manifest; the
// page reads its version, address and notes and decides what to show.
#include <string_view>

#include "lib/dispatch.h"

namespace settings {

inline constexpr std::string_view kManifestFile = "latest.json";
inline constexpr std::string_view kUpdaterAgent = "QuorvelDoda-Updater";

// GETs <product site>/latest.json through the shared client (TLS retry and
// block-page test included) and answers the parsed JSON unchanged, whatever
// its shape. Blocks; runs on the blocking pool.
lib::Outcome fetch_latest_release_now();

// Command fetch_latest_release: no arguments.
void fetch_latest_release(lib::CommandCall& call);

}  // namespace settings
