// Conditional saves and deletes: the check is made on the bytes on disk when
// the store holds its locks, whoever wrote them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "storage/condition.h"
#include "storage/etag.h"
#include "storage/storage.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace scribrel::storage {
namespace {

using scribrel::testing::readFile;
using scribrel::testing::writeFile;
using testing::outcome;
using ConditionalTest = testing::StoreTest;

// A tag is 18 characters long: an opening quote, sixteen lowercase hex digits and a closing quote.
// Equal bytes give equal tags whether they arrive as a literal or as a std::string.
TEST(EtagTest, FollowsTheBytesOnly) {
    const std::string a = etagOf("hello"), b = etagOf(std::string("hello"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 18u);
    EXPECT_EQ(a.front(), '"');
    EXPECT_EQ(a.back(), '"');
    // The search starts at index 1, past the opening quote, so the first character that is not a
    // hex digit has to be the closing quote at 17. That proves indices 1 to 16 are all digits.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 1), 17u);
    EXPECT_NE(etagOf("hello"), etagOf("hellp"));
    // Nothing and a single zero byte must differ, so the length counts and a zero byte does not
    // end the content.
    EXPECT_NE(etagOf(""), etagOf(std::string(1, '\0')));
    EXPECT_NE(etagOf(std::string(1 << 20, 'x')), etagOf(std::string((1 << 20) + 1, 'x')));
}

// Builds one side of a Condition. In the tables below, tags({}) is a list that is present but
// names nothing, while a plain {} leaves that side out: under If-Match the first refuses every
// document and the second lets it through.
TagList tags(std::vector<EntityTag> t, bool any = false) {
    return TagList{any, std::move(t)};
}

// If-Match compares strongly, so a weak tag fails even with the right text; If-None-Match compares
// weakly, so the same weak tag counts as a match. When both sides are given, a failing If-Match
// decides the verdict: the row "if-match fails first" would be kExists by its second side, yet
// gives kChanged.
TEST(EvaluateTest, IfMatchStrongIfNoneMatchWeak) {
    const std::string cur = etagOf("now");
    // The first two carry the same text and differ only in the weak flag, so rows that use them
    // show the effect of the flag alone.
    const EntityTag same{cur}, weakSame{cur, true}, other{etagOf("before")};
    struct Case {
        const char* what;
        Condition c;
        // The tag of the document as it stands, or nullopt when there is no document.
        std::optional<std::string> current;
        Verdict want;
    } cases[] = {
        {"no condition", {}, cur, Verdict::kProceed},
        {"if-match same", {tags({same}), {}}, cur, Verdict::kProceed},
        {"if-match other", {tags({other}), {}}, cur, Verdict::kChanged},
        {"if-match one of several", {tags({other, same}), {}}, cur, Verdict::kProceed},
        {"if-match weak never", {tags({weakSame}), {}}, cur, Verdict::kChanged},
        {"if-match any", {tags({}, true), {}}, cur, Verdict::kProceed},
        {"if-match any, missing", {tags({}, true), {}}, std::nullopt, Verdict::kChanged},
        {"if-match tag, missing", {tags({same}), {}}, std::nullopt, Verdict::kChanged},
        {"if-match empty list", {tags({}), {}}, cur, Verdict::kChanged},
        {"if-none-match any", {{}, tags({}, true)}, cur, Verdict::kExists},
        {"if-none-match any, missing", {{}, tags({}, true)}, std::nullopt, Verdict::kProceed},
        {"if-none-match same", {{}, tags({same})}, cur, Verdict::kExists},
        {"if-none-match weak same", {{}, tags({weakSame})}, cur, Verdict::kExists},
        {"if-none-match other", {{}, tags({other})}, cur, Verdict::kProceed},
        {"if-match fails first", {tags({other}), tags({}, true)}, cur, Verdict::kChanged},
        {"both hold", {tags({same}), tags({other})}, cur, Verdict::kProceed},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.c, c.current), c.want) << c.what;
}

// One table drives both operations. Every row sets up the disk again, so the rows do not depend on
// each other or on their order.
TEST_F(ConditionalTest, SaveAndDeleteUnderEachCondition) {
    const std::string old = "old text", fresh = "new text";
    // The first is the tag of the text each existing document starts with; the second belongs to
    // text that is never on disk here.
    const EntityTag cur{etagOf(old)}, stale{etagOf("older")};
    struct Case {
        const char* what;
        bool exists;
        Condition c;
        std::optional<Verdict> refused;  // nothing: made
    } cases[] = {
        {"matching", true, {tags({cur}), {}}, std::nullopt},
        {"not matching", true, {tags({stale}), {}}, Verdict::kChanged},
        {"several, one matching", true, {tags({stale, cur}), {}}, std::nullopt},
        {"weak", true, {tags({{cur.opaque, true}}), {}}, Verdict::kChanged},
        {"any", true, {tags({}, true), {}}, std::nullopt},
        {"any, missing", false, {tags({}, true), {}}, Verdict::kChanged},
        {"tag, missing", false, {tags({cur}), {}}, Verdict::kChanged},
        {"create only, exists", true, {{}, tags({}, true)}, Verdict::kExists},
        {"create only, missing", false, {{}, tags({}, true)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the row before left, which may be the new text. The result is ignored
        // because the file is often not there.
        std::remove(doc("notes.md").c_str());
        if (c.exists) writeFile(doc("notes.md"), old);
        log.clear();
        Result<Refused> r = store.Save("notes", fresh, c.c);
        // A refusal is not an error: the Result succeeds, and the Refused inside it is empty when
        // the save was made and filled when the condition stopped it.
        ASSERT_TRUE(r) << r.error().text();
        std::vector<testing::Event> evs = log.events();
        // An assertion, not an expectation, since evs[1] is read below: event 0 is the start of
        // the operation and event 1 its outcome.
        ASSERT_EQ(evs.size(), 2u);
        if (!c.refused) {
            EXPECT_FALSE(*r);
            EXPECT_EQ(readFile(doc("notes.md")), fresh);
            EXPECT_EQ(evs[1].msg, "File saved");
            continue;
        }
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->verdict, *c.refused);
        // A refusal carries the tag of the document found on disk, not the one the caller sent.
        // With no document the tag is empty.
        EXPECT_EQ((*r)->etag, c.exists ? cur.opaque : "");
        EXPECT_EQ(evs[1].level, "warning");
        EXPECT_EQ(evs[1].msg, *c.refused == Verdict::kChanged ? "Save refused, document changed"
                                                              : "Save refused, document exists");
        EXPECT_EQ(evs[1].fields["name"], "notes");
        // The refused save's temporary file is gone too.
        if (c.exists) {
            EXPECT_EQ(readFile(doc("notes.md")), old);
            EXPECT_EQ(rawEntries(), std::vector<std::string>{"notes.md"});
        } else {
            EXPECT_TRUE(rawEntries().empty());
        }
    }
    // Delete: the same checks; a missing document is "not found" whatever the condition.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("delete ") + c.what);
        std::remove(doc("notes.md").c_str());
        if (c.exists) writeFile(doc("notes.md"), old);
        log.clear();
        Result<Refused> r = store.Delete("notes", c.c);
        // This covers the row "create only, missing" too, whose condition holds for a missing
        // document: Delete still has nothing to remove.
        if (!c.exists) {
            EXPECT_EQ(outcome(r), "file not found");
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        if (!c.refused) {
            EXPECT_FALSE(*r);
            EXPECT_TRUE(rawEntries().empty());
            continue;
        }
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->verdict, *c.refused);
        // Rows without a document have left the loop above, so the tag of the old text is expected
        // here without the empty case that the save loop needs.
        EXPECT_EQ((*r)->etag, cur.opaque);
        EXPECT_EQ(log.events().at(1).msg, *c.refused == Verdict::kChanged
                                              ? "Delete refused, document changed"
                                              : "Delete refused, document exists");
        EXPECT_EQ(readFile(doc("notes.md")), old);
    }
}

// A dangling link is an entry without a document: If-Match refuses to
// remove it, as it refuses to save through it; without a condition it goes.
TEST_F(ConditionalTest, ADanglingLinkIsAMissingDocument) {
    // The target does not exist, so following the link finds nothing, while the directory does
    // have an entry of that name.
    ASSERT_EQ(::symlink("nowhere.md", doc("link.md").c_str()), 0);
    const Condition any{tags({}, true), {}};
    Result<Refused> r = store.Delete("link", any);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->verdict, Verdict::kChanged);
    EXPECT_EQ((*r)->etag, "");
    r = store.Save("link", "x", any);
    ASSERT_TRUE(r && *r);
    // The link is still there, and neither its target nor a temporary file was created beside it.
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"link.md"});
    // If-None-Match with any tag holds because no document is behind the link, so the entry itself
    // is removed. A name without an entry would give "file not found" instead.
    EXPECT_EQ(outcome(store.Delete("link", Condition{{}, tags({}, true)})), "ok");
    EXPECT_TRUE(rawEntries().empty());
}

// Another program edits the file between a read and a save based on it.
TEST_F(ConditionalTest, AnEditOnDiskIsAChange) {
    writeFile(doc("notes.md"), "v1");
    Result<std::string> got = store.Get("notes", threads::Wait::kMay).value();
    ASSERT_TRUE(got);
    writeFile(doc("notes.md"), "v1 edited elsewhere");
    // The tag comes from the bytes that were read, "v1", as a client would hold it, and no longer
    // fits the file after the edit above.
    Condition c{tags({{etagOf(*got)}}), {}};
    Result<Refused> r = store.Save("notes", "v2", c);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->etag, etagOf("v1 edited elsewhere"));
    EXPECT_EQ(readFile(doc("notes.md")), "v1 edited elsewhere");
}

// A condition needs the document's bytes: when they cannot be read the
// operation fails as a read would, and nothing is written or removed.
TEST_F(ConditionalTest, UnreadableDocumentFailsTheConditionalOperation) {
    // A pipe shows up in the directory like a document but has no bytes to make a tag from; a
    // plain blocking open for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(doc("pipe.md").c_str(), 0644), 0);
    const Condition c{tags({}, true), {}};
    // Even the save names "read" as the step that failed, since the condition is checked first. A
    // save without a condition to a pipe reports "write" instead, as
    // SpecialFilesAreRefusedWithoutWaiting shows.
    const std::string cause = "read " + doc("pipe.md") + ": not a regular file";
    EXPECT_EQ(outcome(store.Save("pipe", "x", c)), "failed to write file: " + cause);
    EXPECT_EQ(outcome(store.Delete("pipe", c)), "failed to delete file: " + cause);
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"pipe.md"});
}

}  // namespace
}  // namespace scribrel::storage
