// The layout's rules on their own: the name mapping both ways, the version
// ids, the times as answered, and which versions retention lets go.
#include "versions/layout.h"

#include <gtest/gtest.h>

#include <set>

#include "storage/storage.h"

namespace scribrel::versions {
namespace {

using namespace std::chrono;

// Builds a Time from UTC calendar fields: sys_days gives midnight of the date as time since the
// epoch, and the rest is added to it, so at(2026, 12, 21, 12) is noon that day.
Time at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return Time(sys_days(year_month_day{year{y}, month{mo}, day{d}}).time_since_epoch() + hours(h) +
                minutes(mi) + seconds(s) + microseconds(us));
}

TEST(HistoryLayoutTest, EveryValidNameHasItsOwnSubdirectoryAndComesBack) {
    // The names press on the mapping's edges: dots alone, names that already end in ".md", control
    // bytes, bytes that are not UTF-8, and 252 bytes, which with ".md" makes 255, the longest file
    // name Linux usually takes.
    const std::vector<std::string> names = {
        "notes",
        ".",
        ".hidden",
        "a.md",
        "a.md.md",
        "a",
        " ",
        "a b",
        "Überblick ✓",
        "a\x01\tb\x7f",
        "\xff\xfe",
        "trailing.",
        ".md",
        "-",
        std::string(252, 'x'),
        std::string(84, '\xe2') + "",
    };
    // Collects the results across the whole loop, so an insert that finds its entry already there
    // means two names would mix their versions.
    std::set<std::string> subdirectories;
    for (const std::string& name : names) {
        ASSERT_TRUE(storage::isValidFilename(name)) << name;
        std::string sub = subdirectoryOf(name);
        EXPECT_LE(sub.size(), 255u) << name;
        EXPECT_NE(sub, ".");
        EXPECT_NE(sub, "..");
        EXPECT_EQ(sub.find('/'), std::string::npos);
        EXPECT_TRUE(subdirectories.insert(sub).second) << "shared: " << name;
        EXPECT_EQ(nameOfSubdirectory(sub), name);
    }
    // "." cannot stand for itself, as every directory already has that entry, and so has "..".
    EXPECT_EQ(subdirectoryOf("."), "...");
}

TEST(HistoryLayoutTest, EntriesNoNameMapsToAreNotDocuments) {
    for (std::string entry : {"", ".", "..", "a..b", "a\\b", "...."})
        EXPECT_EQ(nameOfSubdirectory(entry), std::nullopt) << entry;
}

TEST(HistoryLayoutTest, VersionIdsAreTimesInUtcAndReadBack) {
    struct Case {
        VersionName v;
        std::string id;
    };
    const Case cases[] = {
        {{at(2026, 12, 21, 10, 0, 0, 0), false}, "2026-12-21T10-00-00_000000Z"},
        {{at(2026, 12, 21, 23, 59, 59, 999999), true}, "2026-12-21T23-59-59_999999Z_deleted"},
        {{at(1999, 1, 2, 3, 4, 5, 60), false}, "1999-01-02T03-04-05_000060Z"},
    };
    for (const Case& c : cases) {
        // Both directions are checked against the same literal, so a mistake made alike in writing
        // and reading still shows.
        EXPECT_EQ(versionId(c.v), c.id);
        std::optional<VersionName> back = parseVersionId(c.id);
        ASSERT_TRUE(back) << c.id;
        EXPECT_EQ(back->time, c.v.time);
        EXPECT_EQ(back->deletion, c.v.deletion);
        EXPECT_EQ(parseVersionFile(c.id + ".md")->time, c.v.time);
        // Letters, digits, "-" and "_" need no percent escape, so an id can stand in a URL's path
        // as it is.
        EXPECT_EQ(c.id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
                  std::string::npos);
    }
}

TEST(HistoryLayoutTest, TextsThatNoVersionIsCalledAreRefused) {
    // Each text is a near miss: a missing Z, a day or hour that does not exist, five fraction
    // digits for six, a lower-case t, a suffix too many, a sign where a digit belongs.
    for (std::string id :
         {"", "2026-12-21T10-00-00_000000", "2026-12-21T10-00-00_000000Z_", "2026-02-30T10-00-00_000000Z",
          "2026-12-21T24-00-00_000000Z", "2026-12-21T10-00-00_00000Z", "2026-12-21t10-00-00_000000Z",
          "2026-12-21T10-00-00_000000Z.md", "../2026-12-21T10-00-00_000000Z",
          "2026-12-21T10-00-00_000000Z_deleted_deleted", "+026-12-21T10-00-00_000000Z"})
        EXPECT_EQ(parseVersionId(id), std::nullopt) << id;
    EXPECT_EQ(parseVersionFile("2026-12-21T10-00-00_000000Z"), std::nullopt);
    // A temporary file's name must not parse, or a half-written version would be listed.
    EXPECT_EQ(parseVersionFile(".scribrel-keep-abcdefghij"), std::nullopt);
}

TEST(HistoryLayoutTest, AnswersTimesInRfc3339WithWholeSeconds) {
    // The fraction is cut off, not rounded: 999999 microseconds past 10:00:00 still answers
    // 10:00:00.
    EXPECT_EQ(rfc3339(at(2026, 12, 21, 10, 0, 0, 999999)), "2026-12-21T10:00:00Z");
    EXPECT_EQ(rfc3339(at(2027, 1, 1, 0, 0, 1)), "2027-01-01T00:00:01Z");
}

TEST(HistoryLayoutTest, RetentionKeepsADayWholeThenTheNewestOfEachDayForNinetyDays) {
    // With now at noon on the 21st, the day kept whole reaches back to noon on the 20th.
    const Time now = at(2026, 12, 21, 12);
    struct Case {
        Time time;
        bool stays;
    };
    // On the 20th, 11:00 stays although 12:00 stays too: the newest of a day is sought among the
    // versions older than a day. On the 19th, 01:00 comes before 22:00 in the list and still goes,
    // so the times need not be sorted.
    const Case cases[] = {
        {now - minutes(1), true},
        {now - hours(23), true},
        {now - hours(24), true},  // exactly a day old: still within the first day
        // Older than a day: 2026-12-20 before 12:00 shares its day with one that stays.
        {at(2026, 12, 20, 11), true},
        {at(2026, 12, 20, 3), false},
        {at(2026, 12, 20, 0), false},
        {at(2026, 12, 19, 1), false},
        {at(2026, 12, 19, 22), true},
        {at(2026, 12, 18, 9), true},
        {now - days(90), true},
        {now - days(90) - seconds(1), false},
        {now - days(400), false},
    };
    std::vector<Time> times;
    for (const Case& c : cases) times.push_back(c.time);
    // The answer holds positions in times, which match those in cases because times was filled in
    // the same order.
    std::vector<std::size_t> gone = expired(times, now);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bool went = std::find(gone.begin(), gone.end(), i) != gone.end();
        EXPECT_EQ(!went, cases[i].stays) << "case " << i;
    }
}

}  // namespace
}  // namespace scribrel::versions
