/*
 * Exercises the store's operations without conditions on real directories: which names it takes,
 * what a save leaves on disk, what a read or listing returns, how failures are worded, and what
 * start-up creates and clears. Tests on the StoreTest fixture share its store, data directory and
 * log capture; they place files directly on disk, call the store, then compare the directory and
 * the logged events with what is expected. An operation logs its start first, and an outcome,
 * where there is one, follows it, so event indices depend on the calls made since the log was last
 * cleared. Tests that need another data directory build a Storage of their own on the same log.
 */
#include "storage/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "fs/memory.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace scribrel::storage {
namespace {

using scribrel::testing::readFile;
using scribrel::testing::TempDir;
using scribrel::testing::writeFile;
using testing::Event;
using testing::modeOf;
using testing::outcome;
using testing::StoreTest;
using testing::UmaskGuard;
namespace fs = std::filesystem;

// Joins the events into one string such as "debug:Saving file;error:Failed to write file;", so
// that a single comparison checks their number, order, levels and texts.
std::string levelsAndMessages(const std::vector<Event>& evs) {
    std::string s;
    for (const Event& e : evs) s += e.level + ":" + e.msg + ";";
    return s;
}

// The rule looks at the name alone: it refuses an empty name, either kind of slash, and two dots
// in a row wherever they stand. It lets through names that the file system will refuse later, such
// as one with a zero byte or one of 300 bytes; those fail in the operation with an error from the
// file system. A single "." is fine because the extension makes it "..md".
TEST(NameRuleTest, ValidAndInvalidNames) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"notes", true},
        {".hidden", true},
        {".", true},
        {"with space", true},
        {"x.md", true},
        {"caf\xc3\xa9", true},
        {"\xff\x01", true},
        {std::string("a\0b", 3), true},
        {std::string(300, 'n'), true},
        {"", false},
        {"a/b", false},
        {"/", false},
        {"a\\b", false},
        {"..", false},
        {"...", false},
        {"a..b", false},
        {"x..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidFilename(c.name), c.valid) << c.name;
}

using InvalidNameTest = StoreTest;

TEST_F(InvalidNameTest, EveryOperationRefusesBeforeTouchingDisk) {
    writeFile(doc("a.md"), "keep");
    const std::string names[] = {"", "a/b", "a\\b", "..", "a..b", "...", "../data/a"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        log.clear();
        auto g = store.Get(name, threads::Wait::kMay).value();
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().text(), "invalid filename");
        // The refusal comes from the name rule and not from a system call, so there is no cause
        // beneath it.
        EXPECT_EQ(g.error().cause(), nullptr);
        EXPECT_EQ(outcome(store.Save(name, "x")), "invalid filename");
        EXPECT_EQ(outcome(store.Delete(name)), "invalid filename");
        std::vector<Event> evs = log.events();
        EXPECT_EQ(levelsAndMessages(evs),
                  "debug:Getting file;warning:Invalid filename;debug:Saving file;warning:Invalid filename;"
                  "debug:Deleting file;warning:Invalid filename;");
        // The name is logged exactly as given, also when it is empty or holds slashes.
        for (const Event& e : evs) EXPECT_EQ(e.fields.at("name"), name);
    }
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"a.md"});
    EXPECT_EQ(readFile(doc("a.md")), "keep");
}

// The document path shows in the cause of a save into a directory that is
// not there.
TEST(PathJoinTest, CleansTheDataDirectoryLexically) {
    // The path is cleaned as text, without looking at the disk. In "no-such-dir-scribrel/./a/../b"
    // the "." goes and "a/.." cancels out, leaving "no-such-dir-scribrel/b". A ".." directly under
    // the root is dropped; at the front of a relative path it stays, so "a/../../x" becomes
    // "../x".
    struct Case {
        std::string dataDir, path;
    } cases[] = {
        {"./no-such-dir-scribrel", "no-such-dir-scribrel/notes.md"},
        {"/no-such-dir-scribrel//docs/", "/no-such-dir-scribrel/docs/notes.md"},
        {"no-such-dir-scribrel/./a/../b", "no-such-dir-scribrel/b/notes.md"},
        {"/../no-such-dir-scribrel", "/no-such-dir-scribrel/notes.md"},
        {"../no-such-dir-scribrel", "../no-such-dir-scribrel/notes.md"},
        {"a/../../no-such-dir-scribrel", "../no-such-dir-scribrel/notes.md"},
    };
    testing::LogCapture log;
    for (const Case& c : cases) {
        Storage s(c.dataDir, log.logger());
        // The rows need these directories to be absent from the working directory and its parent:
        // the failing open is what brings the cleaned path into the message.
        EXPECT_EQ(outcome(s.Save("notes", "x")),
                  "failed to write file: open " + c.path + ": no such file or directory")
            << c.dataDir;
    }
}

// Only saving accepts an empty data directory like this; Init on the same value fails, as the
// Failures test of InitTest checks.
TEST(PathJoinTest, EmptyDataDirectoryMeansTheWorkingDirectory) {
    TempDir tmp;
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before anything can leave the test early.
    std::string old = fs::current_path();
    fs::current_path(tmp.path());
    testing::LogCapture log;
    Storage s("", log.logger());
    auto saved = s.Save("notes", "here");
    // This has to come before the assertion: a failing ASSERT returns at once, and later tests
    // would then run in the wrong directory.
    fs::current_path(old);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(tmp / "notes.md"), "here");
}

using ListTest = StoreTest;

// Entries are ordered by their file names, extension included, and not by the names returned. That
// is why "a-b" precedes "a": "a-b.md" and "a.md" differ at the second byte, where '-' is 0x2D and
// '.' is 0x2E, and "a0.md" with 0x30 comes after both. By the bare names "a" would be first.
TEST_F(ListTest, OrderAndFilters) {
    for (const char* f :
         {"a.md", "B.md", "b.md", "a.md.md", ".md", "x.MD", "notes.txt", "md", "a-b.md", "a0.md"})
        writeFile(doc(f), "");
    // A directory is left out although its name fits, while the link below is listed although its
    // target is missing. With "x.MD", "notes.txt" and "md" dropped as well, seven files and the
    // link make the count of 8.
    fs::create_directory(doc("sub.md"));
    fs::create_symlink("/nonexistent-target", doc("link.md"));
    auto r = store.List();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, (std::vector<std::string>{"", "B", "a-b", "a", "a.md", "a0", "b", "link"}));
    std::vector<Event> evs = log.events();
    EXPECT_EQ(levelsAndMessages(evs), "debug:Listing all files;debug:Listed files;");
    EXPECT_EQ(evs[1].fields.at("count"), "8");
}

// The first byte of the accented name is 0xC3, above 'z' at 0x7A. Compared as signed chars it
// would be negative and sort first.
TEST_F(ListTest, NonAsciiBytesSortUnsigned) {
    writeFile(doc("\xc3\xa9.md"), "");
    writeFile(doc("z.md"), "");
    auto r = store.List();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(**r, (std::vector<std::string>{"z", "\xc3\xa9"}));
}

// A listing without documents succeeds but holds no vector at all, which callers must tell apart
// from a failure and must check before they dereference it.
TEST_F(ListTest, NothingQualifyingGivesAbsentNames) {
    auto empty = store.List();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
    // The directory now has entries, but none that count as documents, and the answer is the same
    // as for an empty one.
    fs::create_directory(doc("d.md"));
    writeFile(doc("x.txt"), "");
    auto none = store.List();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    std::vector<Event> evs = log.events();
    ASSERT_EQ(evs.size(), 4u);
    EXPECT_EQ(evs[1].fields.at("count"), "0");
}

TEST_F(ListTest, MissingDirectoryFails) {
    fs::remove(dataDir);
    auto r = store.List();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "failed to read data directory: open " + dataDir + ": no such file or directory");
    std::vector<Event> evs = log.events();
    EXPECT_EQ(levelsAndMessages(evs), "debug:Listing all files;error:Failed to read data directory;");
    // The log field holds the cause alone; the returned error puts "failed to read data directory:
    // " in front of it.
    EXPECT_EQ(evs[1].fields.at("error"), "open " + dataDir + ": no such file or directory");
}

TEST_F(ListTest, TemporaryFilesOfSavesAreNeverListed) {
    // Stands for a save in progress. The name lacks the ".md" ending, so it cannot pass for a
    // document.
    writeFile(doc(".scribrel-save-abcdefghij"), "half");
    ASSERT_TRUE(store.Save("notes", "x"));
    auto r = store.List();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(**r, std::vector<std::string>{"notes"});
}

using GetTest = StoreTest;

TEST_F(GetTest, ReturnsTheBytesExactly) {
    // The length 12 is given because the literal holds a zero byte: without it the string would
    // stop after the six bytes of "line\r\n".
    const std::string content = std::string("line\r\n\0\xff end", 12) + std::string(100000, 'z');
    writeFile(doc("notes.md"), content);
    auto r = store.Get("notes", threads::Wait::kMay).value();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, content);
    // Success has the start event only.
    EXPECT_EQ(levelsAndMessages(log.events()), "debug:Getting file;");
}

// A read that may open comes back opened from openFrom bytes on, the text
// below; the opened file is the version found, to its last byte, also once
// a save has replaced the document.
TEST_F(GetTest, ALargeDocumentComesOpenedWithTheVersionFound) {
    const std::string large(300 * 1024, 'a');
    writeFile(doc("large.md"), large);
    writeFile(doc("small.md"), "small");
    // The text has 5 bytes and opening starts at 6, so it comes back as a string.
    auto small = store.read("small", threads::Wait::kMay, 6).value();
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(std::get<std::string>(*small), "small");

    // The limit equals the size exactly, which shows that a document of openFrom bytes is already
    // opened.
    auto opened = store.read("large", threads::Wait::kMay, large.size()).value();
    ASSERT_TRUE(opened) << opened.error().text();
    auto& file = std::get<storage::OpenDocument>(*opened);
    EXPECT_EQ(file.size, large.size());
    EXPECT_EQ(file.path, doc("large.md"));
    // Saving between the open and the read is the point of the test: the new text has to go into
    // another file, since writing into the same one would change what the open descriptor sees.
    ASSERT_TRUE(store.Save("large", "replaced"));
    // One byte more than the file holds, so that a read of exactly large.size() bytes also proves
    // that the file ends there.
    std::string seen(large.size() + 1, '\0');
    EXPECT_EQ(::pread(file.fd.get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(large.size()));
    seen.resize(large.size());
    // Compared as a bool, so that a mismatch does not print two strings of 300 KiB.
    EXPECT_TRUE(seen == large);
    EXPECT_EQ(readFile(doc("large.md")), "replaced");

    // Never opened by a read that must not wait: that one reads only from the caches.
    auto cached = store.read("small", threads::Wait::kNever, 0);
    // Whether the caches hold the document is not fixed here, so an empty answer passes too. If
    // there is one it must be text, even though a limit of 0 would let any size be opened.
    if (cached) {
        ASSERT_TRUE(*cached);
        EXPECT_TRUE(std::holds_alternative<std::string>(**cached));
    }
    // The refusals of Get, before anything is opened.
    auto huge = [&] {
        // Stretches an empty file to 1 TiB without writing data. A file system that does not allow
        // such a size makes ftruncate fail, and the check below is skipped.
        scribrel::fs::Fd fd(::open(doc("sparse.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        return ::ftruncate(fd.get(), static_cast<off_t>(1) << 40) == 0;
    }();
    // Runs only where couldHold denies the size plus one byte. The read then fails with ENOMEM
    // although a limit of 0 asks for an opened file and not for its text.
    if (huge && !scribrel::fs::couldHold((std::uint64_t{1} << 40) + 1)) {
        auto r = store.read("sparse", threads::Wait::kMay, 0).value();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().errnum(), ENOMEM);
    }
    EXPECT_EQ(store.read("missing", threads::Wait::kMay, 0).value().error().text(), "file not found");
}

TEST_F(GetTest, NotFoundIsOnlyNoSuchFile) {
    // The entry exists but its target does not, and opening it fails just as for a name that was
    // never there.
    fs::create_symlink("nowhere.md", doc("dangling.md"));
    for (const char* name : {"missing", "dangling"}) {
        auto r = store.Get(name, threads::Wait::kMay).value();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "file not found");
        EXPECT_EQ(r.error().cause(), nullptr);
    }
    // Even with the whole data directory gone, a read says "file not found", whereas List reports
    // the missing directory as a failure.
    fs::remove_all(dataDir);
    EXPECT_EQ(outcome(store.Get("missing", threads::Wait::kMay).value()), "file not found");
    std::vector<Event> evs = log.events();
    // Three reads with two events each; index 1 is the outcome of the first, for "missing".
    ASSERT_EQ(evs.size(), 6u);
    EXPECT_EQ(evs[1].level, "warning");
    EXPECT_EQ(evs[1].msg, "File not found");
    EXPECT_EQ(evs[1].fields.at("name"), "missing");
}

// The two rows fail at different steps. A directory can be opened for reading and fails only at
// the read, so its cause starts with "read"; a path that runs through a regular file fails at the
// open.
TEST_F(GetTest, OtherFailuresCarryTheirCause) {
    fs::create_directory(doc("dir.md"));
    writeFile(doc("file"), "");
    Storage underFile(doc("file"), log.logger());
    struct Case {
        Storage* s;
        std::string name, cause;
    } cases[] = {
        {&store, "dir", "read " + doc("dir.md") + ": is a directory"},
        {&underFile, "notes", "open " + doc("file") + "/notes.md: not a directory"},
    };
    for (const Case& c : cases) {
        log.clear();
        auto r = c.s->Get(c.name, threads::Wait::kMay).value();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "failed to read file: " + c.cause);
        ASSERT_NE(r.error().cause(), nullptr);
        // The cause stays reachable by itself, without the "failed to read file: " prefix, and the
        // log receives that same shorter text.
        EXPECT_EQ(r.error().cause()->text(), c.cause);
        std::vector<Event> evs = log.events();
        EXPECT_EQ(levelsAndMessages(evs), "debug:Getting file;error:Failed to read file;");
        EXPECT_EQ(evs[1].fields.at("error"), c.cause);
        EXPECT_EQ(evs[1].fields.at("name"), c.name);
    }
}

// A C string would end at the zero byte and name the file "a" instead.
TEST_F(StoreTest, ZeroByteInNameIsAnInvalidArgument) {
    // The explicit length keeps the zero byte and what follows it. The name passes
    // isValidFilename, so the refusal has to come from the operations themselves.
    const std::string name("a\0b", 3);
    const std::string path = doc(name + ".md");
    // The file is called "a" and not "a.md": a path cut at the zero byte would lose the extension
    // as well.
    writeFile(doc("a"), "other file");
    EXPECT_EQ(outcome(store.Get(name, threads::Wait::kMay).value()),
              "failed to read file: open " + path + ": invalid argument");
    EXPECT_EQ(outcome(store.Save(name, "x")), "failed to write file: open " + path + ": invalid argument");
    EXPECT_EQ(outcome(store.Delete(name)), "failed to delete file: remove " + path + ": invalid argument");
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"a"});
    EXPECT_EQ(readFile(doc("a")), "other file");
}

// The usual limit for a file name is 255 bytes and ".md" takes three, so 252 is the longest name
// that works; 253 makes 256 and fails.
TEST_F(StoreTest, NamesOf253BytesOrMoreAreTooLong) {
    const std::string longest(252, 'n');  // 255 bytes with ".md"
    ASSERT_TRUE(store.Save(longest, "fits"));
    EXPECT_EQ(outcome(store.Get(longest, threads::Wait::kMay).value()), "ok");
    EXPECT_EQ(outcome(store.Delete(longest)), "ok");
    // A store over a directory that does not exist. The length is reported there too, ahead of
    // "file not found" or "no such file or directory".
    Storage gone(tmp / "no-such-dir", log.logger());
    for (std::size_t n : {253u, 254u, 300u}) {
        const std::string name(n, 'n');
        for (Storage* s : {&store, &gone}) {
            const std::string path = s->dataDir() + "/" + name + ".md";
            EXPECT_EQ(outcome(s->Get(name, threads::Wait::kMay).value()),
                      "failed to read file: open " + path + ": file name too long");
            EXPECT_EQ(outcome(s->Save(name, "x")),
                      "failed to write file: open " + path + ": file name too long");
            EXPECT_EQ(outcome(s->Delete(name)),
                      "failed to delete file: remove " + path + ": file name too long");
        }
    }
    EXPECT_TRUE(rawEntries().empty());
}

using SaveTest = StoreTest;

TEST_F(SaveTest, CreatesAndReplacesWithExactlyTheNewBytes) {
    ASSERT_TRUE(store.Save("notes", "a longer first version"));
    EXPECT_EQ(readFile(doc("notes.md")), "a longer first version");
    // Shorter than the text before it, so any bytes left over from the old version would show at
    // the end.
    ASSERT_TRUE(store.Save("notes", "short"));
    EXPECT_EQ(readFile(doc("notes.md")), "short");
    // Empty content is a document of zero bytes: it does not remove the file, and Get below
    // returns an empty string, not an error.
    ASSERT_TRUE(store.Save("notes", ""));
    EXPECT_EQ(readFile(doc("notes.md")), "");
    auto r = store.Get("notes", threads::Wait::kMay).value();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"notes.md"});
    std::vector<Event> evs = log.events();
    // The first 18 characters are the start event and the next 14 the beginning of the first
    // save's outcome; the events of the later calls are cut off.
    EXPECT_EQ(levelsAndMessages(evs).substr(0, 32), "debug:Saving file;info:File save");
    EXPECT_EQ(evs[1].fields.at("name"), "notes");
}

// The extension is added whatever the name looks like, so "x.md" becomes "x.md.md" and "." becomes
// "..md". List takes off one extension and gives back the names as saved.
TEST_F(SaveTest, NamesAreStoredAsGiven) {
    ASSERT_TRUE(store.Save("x.md", "1"));
    ASSERT_TRUE(store.Save(".hidden", "2"));
    ASSERT_TRUE(store.Save(".", "3"));
    EXPECT_EQ(rawEntries(), (std::vector<std::string>{"..md", ".hidden.md", "x.md.md"}));
    auto r = store.List();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(**r, (std::vector<std::string>{".", ".hidden", "x.md"}));
    EXPECT_EQ(*store.Get(".", threads::Wait::kMay).value(), "3");
}

// A new document gets 0666 less the umask: 0644 under 022 and 0600 under 077. A document that
// exists keeps its own mode.
TEST_F(SaveTest, ModesUnderTheUmask) {
    {
        UmaskGuard u(022);
        ASSERT_TRUE(store.Save("new", "x"));
    }
    EXPECT_EQ(modeOf(doc("new.md")), 0644);
    {
        UmaskGuard u(077);
        ASSERT_TRUE(store.Save("private", "x"));
    }
    EXPECT_EQ(modeOf(doc("private.md")), 0600);
    writeFile(doc("kept.md"), "old");
    ::chmod(doc("kept.md").c_str(), 0640);
    // The mode 0640 has to be carried over from the old file, or the replaced document could
    // become readable to more users than before.
    ASSERT_TRUE(store.Save("kept", "new"));
    EXPECT_EQ(modeOf(doc("kept.md")), 0640);
    EXPECT_EQ(readFile(doc("kept.md")), "new");
}

// A file that root creates belongs to root, so a save that replaces the document has to hand the
// new file to the old owner and group.
TEST_F(SaveTest, ExistingOwnerIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    writeFile(doc("notes.md"), "old");
    ASSERT_EQ(::chown(doc("notes.md").c_str(), testing::kNobody, testing::kNobody), 0);
    ASSERT_TRUE(store.Save("notes", "new"));
    struct stat st;
    ASSERT_EQ(::stat(doc("notes.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testing::kNobody);
    EXPECT_EQ(st.st_gid, testing::kNobody);
}

TEST_F(SaveTest, SymbolicLinkIsSavedThroughAndStaysALink) {
    fs::create_directory(tmp / "elsewhere");
    writeFile(tmp / "elsewhere/target.md", "old");
    ::chmod((tmp / "elsewhere/target.md").c_str(), 0600);
    // A relative target counts from the directory that holds the link, not from the working
    // directory.
    fs::create_symlink("../elsewhere/target.md", doc("linked.md"));
    // The target does not exist yet, and the save is expected to create it there and not in place
    // of the link.
    fs::create_symlink(tmp / "elsewhere/fresh.md", doc("dangling.md"));
    ASSERT_TRUE(store.Save("linked", "new"));
    ASSERT_TRUE(store.Save("dangling", "created"));
    // Renaming a new file onto the link's own path would turn it into a regular file and leave the
    // target with the old text.
    EXPECT_TRUE(fs::is_symlink(doc("linked.md")));
    EXPECT_TRUE(fs::is_symlink(doc("dangling.md")));
    EXPECT_EQ(readFile(tmp / "elsewhere/target.md"), "new");
    EXPECT_EQ(modeOf(tmp / "elsewhere/target.md"), 0600);
    EXPECT_EQ(readFile(tmp / "elsewhere/fresh.md"), "created");
    EXPECT_EQ(*store.Get("linked", threads::Wait::kMay).value(), "new");
    // No temporary file left in either directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "elsewhere"), fs::directory_iterator()), 2);
    EXPECT_EQ(rawEntries(), (std::vector<std::string>{"dangling.md", "linked.md"}));
}

// The causes name the document's path and the "open" step, as if the file had been written
// directly; the name of a temporary file must not show. A directory fails at the open here, while
// Get on one fails at the read.
TEST_F(SaveTest, FailuresReadAsThePlainWrite) {
    fs::create_directory(doc("dir.md"));
    // The link points to itself, so following it never ends and the system gives up with its error
    // for too many links.
    fs::create_symlink("loop.md", doc("loop.md"));
    writeFile(doc("file"), "");
    Storage underFile(doc("file"), log.logger());
    Storage gone(tmp / "gone", log.logger());
    struct Case {
        Storage* s;
        std::string name, cause;
    } cases[] = {
        {&store, "dir", "open " + doc("dir.md") + ": is a directory"},
        {&store, "loop", "open " + doc("loop.md") + ": too many levels of symbolic links"},
        {&underFile, "notes", "open " + doc("file") + "/notes.md: not a directory"},
        {&gone, "notes", "open " + tmp / "gone/notes.md" + ": no such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        log.clear();
        auto r = c.s->Save(c.name, "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "failed to write file: " + c.cause);
        ASSERT_NE(r.error().cause(), nullptr);
        EXPECT_EQ(r.error().cause()->text(), c.cause);
        std::vector<Event> evs = log.events();
        EXPECT_EQ(levelsAndMessages(evs), "debug:Saving file;error:Failed to write file;");
        EXPECT_EQ(evs[1].fields.at("error"), c.cause);
        EXPECT_EQ(evs[1].fields.at("name"), c.name);
    }
    // The data directory is not recreated, and nothing else appeared.
    EXPECT_FALSE(fs::exists(tmp / "gone"));
    EXPECT_EQ(rawEntries(), (std::vector<std::string>{"dir.md", "file", "loop.md"}));
}

// A pipe or a device named like a document is refused without waiting on it
// (a pipe's open waits for the other end), and stays what it was; Delete
// removes the entry as it removes any other.
TEST_F(StoreTest, SpecialFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(doc("fifo.md").c_str(), 0644), 0);
    fs::create_symlink(doc("fifo.md"), doc("tofifo.md"));
    fs::create_symlink("/dev/null", doc("null.md"));
    // Runs op, failing rather than hanging when it waits on the pipe: a
    // reader and writer of our own then let it go.
    auto bounded = [&](const std::function<std::string()>& op) {
        // The operation runs on a thread of its own, so this one can stop waiting after two
        // seconds.
        auto f = std::async(std::launch::async, op);
        if (f.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return f.get();
        // Opening a pipe for both reading and writing does not wait on Linux, and it supplies
        // whichever end the stuck operation is waiting for.
        int fd = ::open(doc("fifo.md").c_str(), O_RDWR | O_NONBLOCK);
        // The operation uses variables of this test by reference, so it must finish before they go
        // away. The text returned below then fails the caller's comparison.
        f.wait();
        ::close(fd);
        return std::string("waited on the pipe");
    };
    for (const std::string name : {"fifo", "tofifo", "null"}) {
        SCOPED_TRACE(name);
        const std::string path = doc(name + ".md");
        log.clear();
        EXPECT_EQ(bounded([&] { return outcome(store.Get(name, threads::Wait::kMay).value()); }),
                  "failed to read file: read " + path + ": not a regular file");
        EXPECT_EQ(bounded([&] { return outcome(store.Save(name, "x")); }),
                  "failed to write file: write " + path + ": not a regular file");
        std::vector<Event> evs = log.events();
        // Two events from Get and two from Save, so indices 1 and 3 are their outcomes.
        ASSERT_EQ(evs.size(), 4u);
        EXPECT_EQ(evs[1].msg, "Failed to read file");
        EXPECT_EQ(evs[1].fields["error"], "read " + path + ": not a regular file");
        EXPECT_EQ(evs[3].msg, "Failed to write file");
    }
    struct stat st;
    // A save that put a regular file in the pipe's place would have passed a check for existence;
    // the type shows that the entry itself was left as it was.
    ASSERT_EQ(::lstat(doc("fifo.md").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    auto names = store.List();
    ASSERT_TRUE(names && names->has_value());
    // Special files and links to them are listed, unlike directories, although neither Get nor
    // Save accepts them.
    EXPECT_EQ(**names, (std::vector<std::string>{"fifo", "null", "tofifo"}));
    // The link goes before the pipe it points to: deleting it must leave the pipe in place, or the
    // second Delete would report "file not found".
    for (const char* name : {"tofifo", "fifo", "null"}) EXPECT_EQ(outcome(store.Delete(name)), "ok") << name;
    EXPECT_TRUE(rawEntries().empty());
}

using DeleteTest = StoreTest;

TEST_F(DeleteTest, RemovesFilesLinksAndEmptyDirectories) {
    writeFile(doc("notes.md"), "x");
    writeFile(tmp / "target", "stays");
    fs::create_symlink(tmp / "target", doc("link.md"));
    // Delete removes an empty directory with a document's name, although List leaves directories
    // out.
    fs::create_directory(doc("empty.md"));
    for (const char* name : {"notes", "link", "empty"}) EXPECT_EQ(outcome(store.Delete(name)), "ok") << name;
    EXPECT_TRUE(rawEntries().empty());
    EXPECT_EQ(readFile(tmp / "target"), "stays");
    std::vector<Event> evs = log.events();
    // The first 20 characters are the start event and the next 16 the beginning of the first
    // outcome, which is enough to show its level and kind.
    EXPECT_EQ(levelsAndMessages(evs).substr(0, 36), "debug:Deleting file;info:File delete");
}

// A missing entry and a missing data directory both read as "file not found". A directory with
// something in it is a real failure that carries its cause, since Delete does not empty it.
TEST_F(DeleteTest, MissingAndFailing) {
    fs::create_directory(doc("full.md"));
    writeFile(doc("full.md/inner"), "");
    EXPECT_EQ(outcome(store.Delete("missing")), "file not found");
    auto r = store.Delete("full");
    ASSERT_FALSE(r);
    const std::string cause = "remove " + doc("full.md") + ": directory not empty";
    EXPECT_EQ(r.error().text(), "failed to delete file: " + cause);
    fs::remove_all(dataDir);
    EXPECT_EQ(outcome(store.Delete("missing")), "file not found");
    std::vector<Event> evs = log.events();
    EXPECT_EQ(
        levelsAndMessages(evs),
        "debug:Deleting file;warning:File not found for deletion;debug:Deleting file;error:Failed to delete "
        "file;debug:Deleting file;warning:File not found for deletion;");
    // Each call logs two events, so index 3 is the outcome of the second one, for "full".
    EXPECT_EQ(evs[3].fields.at("error"), cause);
    EXPECT_EQ(evs[3].fields.at("name"), "full");
}

// Holds no store: the tests differ in the data directory and in what is there before Init, so each
// builds its own Storage.
class InitTest : public ::testing::Test {
protected:
    TempDir tmp;
    testing::LogCapture log;
};

TEST_F(InitTest, CreatesMissingAncestorsUnderTheUmask) {
    UmaskGuard u(027);
    const std::string dir = tmp / "a/b/c";
    Storage s(dir, log.logger());
    ASSERT_TRUE(s.Init());
    // Directories are made with 0777 less the umask, and 0777 without 027 is 0750. The ancestors
    // get the same mode as the last one.
    for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(tmp / p), 0750) << p;
    std::vector<Event> evs = log.events();
    // Success adds no event of its own; the start event is the only one.
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].level, "info");
    EXPECT_EQ(evs[0].msg, "Initializing storage");
    EXPECT_EQ(evs[0].fields.at("dataDir"), dir);
}

TEST_F(InitTest, ExistingDirectoryIsLeftAlone) {
    const std::string dir = tmp / "data";
    ::mkdir(dir.c_str(), 0700);
    writeFile(dir + "/notes.md", "x");
    // The extra slashes must not make Init look for another directory. The mode 0700 checked below
    // shows that it does not reset the permissions of one it finds.
    Storage s(dir + "//", log.logger());
    ASSERT_TRUE(s.Init());
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(readFile(dir + "/notes.md"), "x");
}

// In the second row the error names "file", the first part of the path that is not a directory,
// and not the full path asked for. The empty path fails here although a save with it goes to the
// working directory.
TEST_F(InitTest, Failures) {
    writeFile(tmp / "file", "");
    struct Case {
        std::string dataDir, cause;
    } cases[] = {
        {tmp / "file", "mkdir " + tmp / "file" + ": not a directory"},
        {tmp / "file/sub/dir", "mkdir " + tmp / "file" + ": not a directory"},
        {"", "mkdir : no such file or directory"},
    };
    for (const Case& c : cases) {
        log.clear();
        Storage s(c.dataDir, log.logger());
        auto r = s.Init();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "failed to create data directory: " + c.cause);
        std::vector<Event> evs = log.events();
        EXPECT_EQ(levelsAndMessages(evs), "info:Initializing storage;error:Failed to create data directory;");
        EXPECT_EQ(evs[1].fields.at("error"), c.cause);
    }
}

// A save killed half-way leaves its temporary file; the next start removes
// it, and nothing else.
TEST_F(InitTest, RemovesLeftoversOfKilledSaves) {
    const std::string dir = tmp / "data";
    ::mkdir(dir.c_str(), 0755);
    // Only the first two names go. The others miss by one trait each: "short" has five characters
    // after the prefix and not ten, the next has capitals, and the directory made below has a
    // fitting name but is not a file.
    for (const char* f : {".scribrel-save-0123456789", ".scribrel-save-abcdefghij", ".scribrel-save-short",
                          ".scribrel-save-ABCDEFGHIJ", "notes.md", "other"})
        writeFile(dir + "/" + f, "x");
    ::mkdir((dir + "/.scribrel-save-dddddddddd").c_str(), 0755);
    Storage s(dir, log.logger());
    ASSERT_TRUE(s.Init());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    // A directory is read in no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".scribrel-save-ABCDEFGHIJ", ".scribrel-save-dddddddddd",
                                              ".scribrel-save-short", "notes.md", "other"}));
}

// Building a store only records the path: nothing is created or logged until an operation runs,
// and creating the directory is left to Init.
TEST(NewTest, TouchesNothing) {
    TempDir tmp;
    testing::LogCapture log;
    std::unique_ptr<Storage> s = New(tmp / "data", log.logger());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dataDir(), tmp / "data");
    EXPECT_FALSE(fs::exists(tmp / "data"));
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace scribrel::storage
