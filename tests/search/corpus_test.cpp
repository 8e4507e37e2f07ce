// The folded copy against a real directory: ranking, the limits of an
// answer, and exactness after changes made behind its back.
#include "search/corpus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "tests/support/temp_dir.h"

namespace scribrel::search {
namespace {

using scribrel::testing::TempDir;
using scribrel::testing::writeFile;

// A fresh directory and corpus for each test. The order of the members matters: corpus_ takes the
// directory's path and the logger's pointer, so both are declared before it and destroyed after
// it.
class CorpusTest : public ::testing::Test {
protected:
    CorpusTest()
        : log_(std::make_unique<logging::Logger>(2, logging::Logger::Form::kPlain)),
          corpus_(dir_.path(), log_.get()) {}

    std::string doc(const std::string& name) const { return dir_ / (name + ".md"); }

    // The names found, in order.
    std::vector<std::string> names(std::vector<std::string> terms) {
        Result<Answer> a = corpus_.search(terms);
        // A failed search is recorded and yields an empty list, so a test that expects no names
        // still fails on an error.
        EXPECT_TRUE(a);
        std::vector<std::string> out;
        if (a)
            for (const Found& f : a->results) out.push_back(f.name);
        return out;
    }

    TempDir dir_;
    std::unique_ptr<logging::Logger> log_;
    Corpus corpus_;
};

using Names = std::vector<std::string>;

TEST_F(CorpusTest, RanksNameMatchesFirstThenOccurrencesThenName) {
    writeFile(doc("b"), "apple apple apple");
    writeFile(doc("a"), "apple apple apple");
    writeFile(doc("c"), "apple");
    writeFile(doc("Apple pie"), "no fruit named here");
    writeFile(doc("apples"), "one apple");
    writeFile(doc("pear"), "nothing");
    // The first two match by name, and the one occurrence in the content of "apples" puts it
    // before "Apple pie", which has none. Then a and b tie at three occurrences and fall back to
    // their names, and c follows with one.
    EXPECT_EQ(names({"apple"}), (Names{"apples", "Apple pie", "a", "b", "c"}));
    // Every term in the name or in the content, each on its own.
    EXPECT_EQ(names({"pie", "fruit"}), (Names{"Apple pie"}));
    EXPECT_EQ(names({"apple", "pie"}), (Names{"Apple pie"}));
    // One term is found in the name and the other only in the content.
    EXPECT_EQ(names({"apple", "one"}), (Names{"apples"}));
    Result<Answer> a = corpus_.search({"apple"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->total, 5u);
    ASSERT_EQ(a->results[0].matches.size(), 1u);
    EXPECT_EQ(a->results[0].matches[0].text, "one apple");
    EXPECT_TRUE(a->results[1].matches.empty());  // by name alone
}

TEST_F(CorpusTest, TotalCountsEveryMatchWhileResultsStopAtFifty) {
    // Starting at 100 gives all numbers three digits, so name order is number order. Each document
    // holds the word once, so the name decides: of n100 to n159 the first fifty end at n149.
    for (int i = 0; i < 60; ++i) writeFile(doc("n" + std::to_string(100 + i)), "word " + std::to_string(i));
    Result<Answer> a = corpus_.search({"word"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->total, 60u);
    ASSERT_EQ(a->results.size(), kMaxResults);
    EXPECT_EQ(a->results.front().name, "n100");
    EXPECT_EQ(a->results.back().name, "n149");
}

TEST_F(CorpusTest, ChangesMadeOnDiskAreSeenByTheNextSearch) {
    writeFile(doc("kept"), "first version");
    writeFile(doc("gone"), "first words");
    // This search comes before the changes, so the later ones have to notice what differs from
    // documents already read.
    EXPECT_EQ(names({"first"}), (Names{"gone", "kept"}));

    writeFile(doc("kept"), "second version");     // rewritten in place
    ASSERT_EQ(::unlink(doc("gone").c_str()), 0);  // removed
    // Written under a name without .md, so the document first appears through the rename, already
    // complete.
    writeFile(dir_ / "tmp", "first arrival");     // renamed in
    ASSERT_EQ(::rename((dir_ / "tmp").c_str(), doc("new").c_str()), 0);
    writeFile(dir_ / "plain.txt", "first but not a document");
    EXPECT_EQ(names({"first"}), (Names{"new"}));
    EXPECT_EQ(names({"second"}), (Names{"kept"}));

    ASSERT_EQ(::rename(doc("new").c_str(), doc("renamed").c_str()), 0);
    EXPECT_EQ(names({"first"}), (Names{"renamed"}));
}

TEST_F(CorpusTest, LinksAreFollowedAndSpecialFilesSkipped) {
    TempDir outside;
    writeFile(outside / "target.md", "linked text");
    ASSERT_EQ(::symlink((outside / "target.md").c_str(), doc("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.md", doc("dangling").c_str()), 0);
    // Opening a pipe for reading would wait for a writer, and reading /dev/zero, linked below,
    // would never end; a search that tried either would hang.
    ASSERT_EQ(::mkfifo(doc("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(doc("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/zero", doc("zero").c_str()), 0);
    writeFile(doc("plain"), "text");
    EXPECT_EQ(names({"text"}), (Names{"link", "plain"}));
    // A change where the link leads, which the directory's events never show.
    writeFile(outside / "target.md", "changed elsewhere");
    EXPECT_EQ(names({"linked"}), Names{});
    EXPECT_EQ(names({"elsewhere"}), (Names{"link"}));
    // Names of what is skipped are not found either.
    EXPECT_EQ(names({"pipe"}), Names{});
    EXPECT_EQ(names({"folder"}), Names{});
}

TEST_F(CorpusTest, InvalidBytesNeverMatchAndNeverFail) {
    writeFile(doc("mixed"), "caf\xe9 au lait\n\xff\xfe Café\n");
    Result<Answer> a = corpus_.search({"café"});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->total, 1u);
    ASSERT_EQ(a->results[0].matches.size(), 1u);
    EXPECT_EQ(a->results[0].matches[0].line, 2u);
    // Would match if the invalid byte were dropped instead of standing between "caf" and the
    // space.
    EXPECT_EQ(names({"caf au"}), Names{});
    EXPECT_EQ(names({"au lait"}), (Names{"mixed"}));
}

TEST_F(CorpusTest, ADirectoryReplacedWholeIsReadAgain) {
    writeFile(doc("one"), "alpha");
    EXPECT_EQ(names({"alpha"}), (Names{"one"}));
    // The directory has to be empty before rmdir can remove it.
    ASSERT_EQ(::unlink(doc("one").c_str()), 0);
    ASSERT_EQ(::rmdir(dir_.path().c_str()), 0);
    // A missing directory makes the search fail, which differs from an answer with no results.
    EXPECT_FALSE(corpus_.search({"alpha"}));
    // The path is the same but the directory is a new one, and the same Corpus has to find its way
    // to it.
    ASSERT_EQ(::mkdir(dir_.path().c_str(), 0755), 0);
    writeFile(doc("two"), "alpha");
    EXPECT_EQ(names({"alpha"}), (Names{"two"}));
}

}  // namespace
}  // namespace scribrel::search

namespace scribrel::search {
namespace {

// Searches from several threads while documents change underneath: every
// answer is whole (each document found holds the word it was found by).
TEST(CorpusConcurrencyTest, SearchesShareTheCopyWhileDocumentsChange) {
    TempDir dir;
    logging::Logger log(2, logging::Logger::Form::kPlain);
    Corpus corpus(dir.path(), &log);
    // All 600 are written before a searcher starts and none is removed later, so a total below 600
    // in any answer means that documents were lost.
    for (int i = 0; i < 600; ++i)
        writeFile(dir / ("d" + std::to_string(i) + ".md"), "common word " + std::to_string(i));
    // Atomic because the three searchers may set it at the same time.
    std::atomic<bool> failed = false;
    std::vector<std::thread> searchers;
    for (int t = 0; t < 3; ++t) {
        searchers.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                Result<Answer> a = corpus.search({"common"});
                if (!a || a->total < 600 || a->results.size() != kMaxResults) failed = true;
            }
        });
    }
    // Runs while the searchers do, so their totals may lie anywhere from 600 to 700; the exact
    // count is checked only once they are joined.
    for (int k = 0; k < 100; ++k) writeFile(dir / ("new" + std::to_string(k) + ".md"), "common too");
    for (std::thread& t : searchers) t.join();
    EXPECT_FALSE(failed);
    Result<Answer> last = corpus.search({"common"});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->total, 700u);
}

}  // namespace
}  // namespace scribrel::search
