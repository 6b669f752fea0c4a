#pragma once
// The program's built-in configuration: identity and everything the shell
// needs to open the window. Nothing here is read from disk.
#include <string>

namespace app {

inline constexpr const char* kProductName = "QuorvelDoda";
inline constexpr const char* kVersion = "1.0.57";
inline constexpr const char* kIdentifier = "com.vdx.quorvelterm";
inline constexpr const char* kPackageName = "quorvel-term";
inline constexpr const char* kExecutableName = "quorvel-doda";
inline constexpr const char* kAuthors = "QuorvelDoda";
inline constexpr const char* kDescription = "Native SSH Terminal - Lightning Fast";

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    SemVer package_version;
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build"; false on anything else.
bool parse_semver(const std::string& text, SemVer& out);

// Built once at start, on the context-creation thread. Fails only when the
// built-in version text does not parse.
bool create_generated_context(GeneratedContext& out, std::string& error);

}  // namespace app
