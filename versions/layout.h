// How the history directory is laid out, so that a person can find and copy
// back any version with nothing but a file manager:
//
//   <history>/<subdirectory of the name>/<UTC time>.md          kept before a save replaced it
//   <history>/<subdirectory of the name>/<UTC time>_deleted.md  kept when it was deleted
//
// The subdirectory of a document is its name, byte for byte, except the name
// "." (the file "..md"), whose subdirectory is "..." (no valid name contains
// ".."). The time is "2026-12-21T10-00-00_123456Z": date, hours, minutes and
// seconds, then microseconds. A version's id is its file name without ".md".
// Here too only the rules live; nothing is read or written.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::versions {

using Clock = std::chrono::system_clock;
using Time = std::chrono::time_point<Clock, std::chrono::microseconds>;

// The subdirectory that holds the versions of a valid document name, and
// back: nothing for an entry that no valid name maps to.
std::string subdirectoryOf(std::string_view name);
std::optional<std::string> nameOfSubdirectory(std::string_view entry);

// A version as its file name tells it.
struct VersionName {
    Time time;
    bool deletion = false;
};

// "<time>" or "<time>_deleted", the id of a version and its file name without ".md".
std::string versionId(const VersionName& v);
// The id read back; nothing for any text versionId does not make.
std::optional<VersionName> parseVersionId(std::string_view id);
// The same for a file name, which must end in ".md".
std::optional<VersionName> parseVersionFile(std::string_view file);

// RFC 3339 in UTC with whole seconds: "2026-12-21T10:00:00Z".
std::string rfc3339(Time t);

// Retention at now: every version of the last 24 hours stays; of older ones
// only the newest of each UTC day; none older than 90 days. Answers which of
// times (in any order) go, by index.
std::vector<std::size_t> expired(const std::vector<Time>& times, Time now);

// A save this soon after a document's newest version keeps none.
inline constexpr std::chrono::minutes kCoalesceWindow{5};
inline constexpr std::chrono::hours kKeepAll{24};
inline constexpr std::chrono::days kKeepAtMost{90};

}  // namespace scribrel::versions
