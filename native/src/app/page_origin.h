#pragma once
// The origin under which the shell serves the embedded page to the web view.
// The scheme is registered with the web view as a custom URI scheme; the host
// is fixed, so the page always sees one and the same origin.

namespace app {

inline constexpr const char* kPageScheme = "quorvel";
inline constexpr const char* kPageOrigin = "quorvel://app";

}  // namespace app
