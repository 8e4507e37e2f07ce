/*
 * Turns document names and version times into directory and file names, reads them back, and picks
 * the versions retention drops. Everything is computed from the arguments; no state is kept
 * between calls. Writing goes through formatTime and versionId, reading through parseVersionFile
 * and parseVersionId, which checks the shape before converting a digit. The two directions must
 * change together, or ids already made stop being read back.
 */
#include "versions/layout.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace scribrel::versions {
namespace {

constexpr std::string_view kDotName = ".";
constexpr std::string_view kDotSubdirectory = "...";
constexpr std::string_view kDeletedSuffix = "_deleted";
constexpr std::string_view kFileSuffix = ".md";
// "2026-12-21T10-00-00_123456Z"
constexpr std::size_t kTimeLength = 27;

// Checks no bounds: the caller must know that s holds at + count characters, as parseVersionId
// does from the length.
bool digitsAt(std::string_view s, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

int numberAt(std::string_view s, std::size_t at, std::size_t count) {
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

// The date and time to the second, with sep between hours, minutes and seconds.
std::string formatTime(Time t, char sep) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    std::time_t tt = Clock::to_time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d%c%02d%c%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, sep, tm.tm_min, sep, tm.tm_sec);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

std::string subdirectoryOf(std::string_view name) {
    if (name == kDotName) return std::string(kDotSubdirectory);
    return std::string(name);
}

std::optional<std::string> nameOfSubdirectory(std::string_view entry) {
    // Tested first, since the check for ".." below would refuse it.
    if (entry == kDotSubdirectory) return std::string(kDotName);
    if (entry.empty() || entry == kDotName || entry.find('/') != std::string_view::npos ||
        entry.find('\\') != std::string_view::npos || entry.find("..") != std::string_view::npos)
        return std::nullopt;
    return std::string(entry);
}

std::string versionId(const VersionName& v) {
    std::string id = formatTime(v.time, '-');
    // Floored as in formatTime, so the remainder is 0 to 999999 even before 1970 and, padded with
    // zeros, fills six digits: 123 microseconds give "_000123Z".
    auto micros = (v.time - std::chrono::floor<std::chrono::seconds>(v.time)).count();
    char frac[16];
    std::snprintf(frac, sizeof frac, "_%06lldZ", static_cast<long long>(micros));
    id += frac;
    if (v.deletion) id += kDeletedSuffix;
    return id;
}

std::optional<VersionName> parseVersionId(std::string_view id) {
    VersionName v;
    if (id.size() == kTimeLength + kDeletedSuffix.size() && id.ends_with(kDeletedSuffix)) {
        v.deletion = true;
        id.remove_suffix(kDeletedSuffix.size());
    }
    // Past this line indexes 0 to 26 exist, which the fixed positions below rely on.
    if (id.size() != kTimeLength) return std::nullopt;
    // YYYY-MM-DDTHH-MM-SS_uuuuuuZ
    if (!digitsAt(id, 0, 4) || id[4] != '-' || !digitsAt(id, 5, 2) || id[7] != '-' || !digitsAt(id, 8, 2) ||
        id[10] != 'T' || !digitsAt(id, 11, 2) || id[13] != '-' || !digitsAt(id, 14, 2) || id[16] != '-' ||
        !digitsAt(id, 17, 2) || id[19] != '_' || !digitsAt(id, 20, 6) || id[26] != 'Z')
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{year{numberAt(id, 0, 4)}, month{static_cast<unsigned>(numberAt(id, 5, 2))},
                        day{static_cast<unsigned>(numberAt(id, 8, 2))}};
    int h = numberAt(id, 11, 2), m = numberAt(id, 14, 2), s = numberAt(id, 17, 2);
    // Digits in the right places can still be no date: sys_days would carry 30 February into
    // March, giving a time whose id differs from the one read.
    if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
    v.time = Time(sys_days(date).time_since_epoch() + hours(h) + minutes(m) + seconds(s) +
                  microseconds(numberAt(id, 20, 6)));
    return v;
}

std::optional<VersionName> parseVersionFile(std::string_view file) {
    if (!file.ends_with(kFileSuffix)) return std::nullopt;
    file.remove_suffix(kFileSuffix.size());
    return parseVersionId(file);
}

std::string rfc3339(Time t) {
    return formatTime(t, ':') + "Z";
}

std::vector<std::size_t> expired(const std::vector<Time>& times, Time now) {
    std::vector<std::size_t> out;
    // The newest of each day among those past the first 24 hours.
    std::map<std::chrono::sys_days, std::size_t> newestOfDay;
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto age = now - times[i];
        if (age > kKeepAtMost) {
            out.push_back(i);
            continue;
        }
        // Exactly 24 hours still stays, and so does a time after now, whose age is negative.
        // Versions kept here do not enter newestOfDay: with now at 10:00 on the 21st, those of the
        // 20th at 08:00, 09:00 and 11:00 lose only 08:00.
        if (age <= kKeepAll) continue;
        auto day = std::chrono::floor<std::chrono::days>(times[i]);
        auto [it, fresh] = newestOfDay.try_emplace(day, i);
        if (fresh) continue;
        // On equal times the one met first stays and the later index goes.
        if (times[i] > times[it->second]) {
            out.push_back(it->second);
            it->second = i;
        } else {
            out.push_back(i);
        }
    }
    // A displaced index can be smaller than one already pushed, so ascending order is restored
    // here.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace scribrel::versions
