// The history through the store that calls it: what a save or a delete
// keeps, coalescing and retention on an injected clock, the names that
// stress the mapping, and a history that cannot be written.
#include "versions/history.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/directory.h"
#include "storage/storage.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace scribrel::versions {
namespace {

using namespace std::chrono;
using scribrel::testing::readFile;
using scribrel::testing::writeFile;

// Runs a real store and history over a temporary directory. Time stands still until a test moves
// clock, so the age of each version is exact. The members are declared in order of need: the paths
// are built from tmp, and store, which holds a plain pointer to history, is destroyed before it.
class HistoryTest : public ::testing::Test {
protected:
    HistoryTest() {
        ::mkdir(dataDir.c_str(), 0755);
        ::mkdir(historyDir.c_str(), 0755);
        open();
    }

    // A fresh store and history over the same directories, as after a restart.
    void open() {
        // The lambda reads the clock member at each call, so a test moves time by changing clock
        // without opening the history again.
        history = std::make_unique<History>(historyDir, log.logger(), [this] { return clock; });
        store = std::make_unique<storage::Storage>(dataDir, log.logger());
        store->setHistory(history.get());
        ASSERT_TRUE(store->Init());
    }

    // A failed ASSERT here leaves save only; the calling test is marked failed but goes on.
    void save(const std::string& name, const std::string& content) {
        ASSERT_TRUE(store->Save(name, content)) << name;
    }

    // Each version's content, newest first, "-" marking one kept at a deletion.
    std::vector<std::string> kept(const std::string& name) {
        std::vector<std::string> out;
        auto versions = history->versions(name);
        EXPECT_TRUE(versions);
        if (!versions) return out;
        for (const Version& v : *versions) {
            // The result has two layers: the outer one fails on an error, the inner one is empty
            // when there is no such version. Each listed version must be readable by its id and
            // agree with the list on size and time.
            auto one = history->version(name, v.id);
            EXPECT_TRUE(one && *one) << v.id;
            if (!one || !*one) continue;
            EXPECT_EQ((*one)->content.size(), v.size);
            EXPECT_EQ((*one)->version.time, v.time);
            out.push_back((v.deletion ? "-" : "") + (*one)->content);
        }
        return out;
    }

    // Gives one entry for each matching event, so comparing the list checks how often a warning
    // came as well as for which documents. An event without a name gives an empty string.
    std::vector<std::string> warnings(const std::string& msg) {
        std::vector<std::string> out;
        for (const auto& e : log.events())
            if (e.msg == msg) out.push_back(e.fields.count("name") ? e.fields.at("name") : "");
        return out;
    }

    scribrel::testing::TempDir tmp;
    std::string dataDir = tmp / "data";
    std::string historyDir = tmp / "history";
    storage::testing::LogCapture log;
    // Starting at ten o'clock fixes where days change: steps of six hours lead to 16:00, 22:00 and
    // then 04:00 on the next day.
    Time clock =
        Time(sys_days(year_month_day{year{2026}, month{12}, day{21}}).time_since_epoch() + hours(10));
    std::unique_ptr<History> history;
    std::unique_ptr<storage::Storage> store;
};

// The five minutes count from the newest kept version, not from the last save. That version is
// made at minute 1, so the save at 6:59 keeps one although others came at 4 and 6. "two" is lost,
// as it was replaced within the interval.
TEST_F(HistoryTest, KeepsWhatASaveReplacesAtMostOncePerFiveMinutesAndAlwaysAtADelete) {
    save("a", "one");  // new: nothing to keep
    EXPECT_EQ(kept("a"), std::vector<std::string>{});
    clock += minutes(1);
    save("a", "two");  // the first replacement keeps "one"
    clock += minutes(3);
    save("a", "three");  // 3 minutes after the newest version: none
    clock += minutes(2);
    save("a", "three");  // 5 minutes after, but unchanged: none
    clock += seconds(59);
    save("a", "four");  // 5:59 after the newest: keeps "three"
    clock += seconds(1);
    ASSERT_TRUE(store->Delete("a"));  // a delete keeps one even a second later
    EXPECT_EQ(kept("a"), (std::vector<std::string>{"-four", "three", "one"}));
    EXPECT_EQ(warnings("History not kept"), std::vector<std::string>{});
}

TEST_F(HistoryTest, ARefusedSaveOrDeleteKeepsNothing) {
    save("a", "one");
    clock += hours(1);
    storage::Condition stale;
    // The condition asks for a tag that the stored document does not have, so both calls below
    // must be refused.
    stale.ifMatch = storage::TagList{false, {storage::EntityTag{"\"0000000000000000\"", false}}};
    auto r = store->Save("a", "two", stale);
    // A refusal is not an error: the outer result succeeds and the inner value is set to report
    // it.
    ASSERT_TRUE(r && *r);
    auto d = store->Delete("a", stale);
    ASSERT_TRUE(d && *d);
    EXPECT_EQ(kept("a"), std::vector<std::string>{});
    EXPECT_EQ(readFile(dataDir + "/a.md"), "one");
}

TEST_F(HistoryTest, TheTrashHoldsWhatWasDeletedAndIsNotThereAgain) {
    save("gone", "g1");
    save("back", "b1");
    save("kept", "k1");
    clock += minutes(1);
    ASSERT_TRUE(store->Delete("gone"));
    clock += minutes(1);
    ASSERT_TRUE(store->Delete("back"));
    clock += minutes(1);
    save("back", "b2");  // created again: not in the trash
    clock += minutes(10);
    save("gone", "g2");
    ASSERT_TRUE(store->Delete("gone"));  // deleted twice: its newest deletion counts
    // The history leaves it to the caller to say which documents exist now. lstat looks at the
    // entry itself, so even a dangling link counts as there.
    auto exists = [&](std::string_view name) {
        struct stat st;
        return ::lstat((dataDir + "/" + std::string(name) + ".md").c_str(), &st) == 0;
    };
    auto trash = history->trash(exists);
    ASSERT_TRUE(trash);
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].name, "gone");
    // The id in the trash must lead to the content of the second deletion.
    EXPECT_EQ(history->version("gone", (*trash)[0].version.id).value()->content, "g2");
    // The trash lists a name once, but the version from the earlier deletion is still kept.
    EXPECT_EQ(kept("gone"), (std::vector<std::string>{"-g2", "-g1"}));
}

// Root reads past permission bits, so the trash is listed as another user. mkdtemp makes a
// directory for its owner alone, so the outer one is opened up first; otherwise that user could
// not reach the history at all.
TEST_F(HistoryTest, ASubdirectoryThatCannotBeReadLeavesTheRestOfTheTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
    save("open", "o");
    save("locked", "l");
    ASSERT_TRUE(store->Delete("open"));
    ASSERT_TRUE(store->Delete("locked"));
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod((historyDir + "/locked").c_str(), 0700);
    // The outcome comes back as text, so an error in listing the trash appears in the failed
    // comparison.
    std::string seen = storage::testing::asNobody([&] {
        auto trash = history->trash([](std::string_view) { return false; });
        if (!trash) return std::string("failed: ") + trash.error().text();
        std::string names;
        for (const Trashed& t : *trash) names += t.name + ";";
        return names;
    });
    EXPECT_EQ(seen, "open;");
}

TEST_F(HistoryTest, RetentionThinsOldVersionsDuringSavesAndAtStart) {
    // One version a day for five days of "a", two on one day of "b"; then
    // the clock moves on.
    const Time start = clock;
    // The first round creates the documents and keeps nothing. Each later round keeps the content
    // before it, six hours apart and so past the five-minute interval; a3 and b3 end as current
    // content, not as versions.
    for (int i = 0; i < 4; ++i) {
        save("a", "a" + std::to_string(i));
        save("b", "b" + std::to_string(i));
        clock += hours(6);
    }
    // Versions at 16:00 and 22:00 on 2026-12-21 and at 04:00 on 12-22.
    EXPECT_EQ(kept("a"), (std::vector<std::string>{"a2", "a1", "a0"}));
    // This save keeps a3 and drops a0, made at 16:00, in favour of a1, made at 22:00 the same day.
    // a2 stays as the only one of its day.
    clock = start + days(3);
    save("a", "a-late");  // a's own save thins a: of 12-21 only the newest stays
    EXPECT_EQ(kept("a"), (std::vector<std::string>{"a3", "a2", "a1"}));
    open();  // at start every document is thinned
    EXPECT_EQ(kept("b"), (std::vector<std::string>{"b2", "b1"}));
    // The newest version, a3, was made on day 3 and is 91 days old by now, so even it is past the
    // limit.
    clock = start + days(94);
    open();  // and nothing older than 90 days stays
    EXPECT_EQ(kept("b"), std::vector<std::string>{});
    EXPECT_EQ(kept("a"), std::vector<std::string>{});
    struct stat st;
    EXPECT_NE(::stat((historyDir + "/b").c_str(), &st), 0) << "an emptied subdirectory goes";
}

// Several names differ only by ".md" or a dot, so a mapping that dropped or added the suffix
// carelessly would join their histories. The longest has 252 bytes, which with ".md" makes 255,
// the usual limit for a file name on Linux.
TEST_F(HistoryTest, NamesThatStressTheMappingKeepTheirOwnVersions) {
    const std::vector<std::string> names = {"notes",
                                            ".",
                                            ".md",
                                            "a.md",
                                            "a",
                                            "Überblick",
                                            "tab\there",
                                            "ctl\x01\x1f\x7f",
                                            ".x",
                                            "x.",
                                            std::string(252, 'n'),
                                            std::string(249, 'n') + ".md"};
    // All names are saved once before any is saved again, so two names sharing a place would show
    // each other's content below.
    for (const std::string& name : names) save(name, "first " + name);
    clock += minutes(10);
    for (const std::string& name : names) save(name, "second " + name);
    for (const std::string& name : names)
        EXPECT_EQ(kept(name), std::vector<std::string>{"first " + name}) << name;
    for (const std::string& name : names) ASSERT_TRUE(store->Delete(name)) << name;
    auto trash = history->trash([](std::string_view) { return false; });
    ASSERT_TRUE(trash);
    std::vector<std::string> trashed;
    for (const Trashed& t : *trash) trashed.push_back(t.name);
    std::vector<std::string> want = names;
    // Both lists are sorted because only the set of names matters here, not the order of the
    // trash.
    std::sort(want.begin(), want.end());
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(trashed, want);
    EXPECT_EQ(warnings("History not kept"), std::vector<std::string>{});
}

TEST_F(HistoryTest, NamesThatCannotBeDocumentsHaveNoVersions) {
    // 253 bytes and ".md" make 256, one over the usual limit. The second name needs its length
    // given, or it would end at the zero byte. Both get an empty answer rather than an error.
    for (std::string name : {std::string(253, 'n'), std::string("a\0b", 3)}) {
        auto v = history->versions(name);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->empty());
        auto one = history->version(name, "2026-12-21T10-00-00_000000Z");
        ASSERT_TRUE(one);
        EXPECT_FALSE(*one);
    }
}

TEST_F(HistoryTest, AFullHistoryFileSystemFailsNoSave) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount("tmpfs", historyDir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs could not be mounted here: " << std::strerror(errno);
    // Unmounts on every way out of the test, a failed ASSERT included. As a local it goes before
    // the fixture's tmp, so the mount is gone when the directory is removed.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{historyDir};
    // The fixture made its history before the mount covered the directory; this one is made on the
    // small file system.
    open();
    // 100 KiB cannot fit into 64 KiB, so keeping this content as a version must fail when the next
    // save replaces it.
    const std::string big(100 * 1024, 'b');
    save("big", big);
    clock += hours(1);
    // Drops earlier events, so the warnings counted below come from the next save alone.
    log.clear();
    save("big", "small");
    EXPECT_EQ(readFile(dataDir + "/big.md"), "small");
    std::vector<std::string> warned = warnings("History not kept");
    ASSERT_EQ(warned, std::vector<std::string>{"big"});
    bool sawCause = false;
    for (const auto& e : log.events())
        if (e.msg == "History not kept")
            sawCause = e.fields.at("error").find("no space left on device") != std::string::npos;
    EXPECT_TRUE(sawCause);
    // Nothing half-written stays behind to fill the disk further.
    auto left = fs::readDirectory(historyDir + "/big");
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    // A delete goes on too, and a small version still fits.
    ASSERT_TRUE(store->Delete("big"));
    // The deletion keeps the five bytes of "small", which fit because the failed attempt left
    // nothing behind.
    EXPECT_EQ(kept("big"), std::vector<std::string>{"-small"});
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenFailsNoSaveOrDelete) {
    if (::geteuid() != 0 && ::access("/", W_OK) == 0) GTEST_SKIP() << "cannot take write permission away";
    save("a", "one");
    clock += hours(1);
    // The subdirectory cannot be made: a file holds its name.
    writeFile(historyDir + "/a", "in the way");
    log.clear();
    save("a", "two");
    ASSERT_TRUE(store->Delete("a"));
    // One warning is for the save and one for the delete: each tries to keep a version, fails and
    // still does its own work.
    EXPECT_EQ(warnings("History not kept"), (std::vector<std::string>{"a", "a"}));
    struct stat st;
    // The document itself must be gone, which shows that the delete went through.
    EXPECT_NE(::stat((dataDir + "/a.md").c_str(), &st), 0);
}

}  // namespace
}  // namespace scribrel::versions
