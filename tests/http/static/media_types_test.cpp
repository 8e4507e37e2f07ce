/*
 * Checks how a file extension is turned into a media type, first from the table that MediaTypes
 * carries itself and then with a mime.types file laid over it. Each lookup test builds its own
 * MediaTypes, calls load() once and then asks byExtension(), so no entries pass from one test to
 * the next. The mime.types files are written to a temporary directory before load() reads them.
 * extensionOf(), tested last, needs no table and yields the form that byExtension() takes, with
 * the dot in front.
 */
#include "http/static/media_types.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace scribrel::http {
namespace {

TEST(MediaTypesTest, BuiltInTableAnswersWithoutSystemFile) {
    MediaTypes t;
    t.load("/nonexistent/mime.types");
    struct Case {
        const char* ext;
        const char* type;
    } cases[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".wasm", "application/wasm"},
        {".md", "text/markdown; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".PNG", "image/png"},  // case does not matter
        {".Html", "text/html; charset=utf-8"},
        {".nosuchext", ""},
        {"", ""},
    };
    // An unknown or empty extension gives an empty string, not a default type, so the caller can
    // tell that nothing was found.
    for (auto& c : cases) EXPECT_EQ(t.byExtension(c.ext), c.type) << c.ext;
}

TEST(MediaTypesTest, SystemFileOverridesBuiltInAndAddsCharsetToText) {
    testing::TempDir dir;
    testing::writeFile(dir / "mime.types",
                       "# comment line\n"
                       "application/x-custom\t\tcst CST2\n"
                       "text/x-thing thing # trailing comment ignored\n"
                       "text/css; charset=latin1 css\n"
                       "application/javascript js\n"
                       "lonely/type\n"
                       "\n");
    MediaTypes t;
    t.load(dir / "mime.types");
    EXPECT_EQ(t.byExtension(".cst"), "application/x-custom");
    // The file holds only the lower-case cst, so .CST is found through its folded form.
    EXPECT_EQ(t.byExtension(".CST"), "application/x-custom");
    EXPECT_EQ(t.byExtension(".CST2"), "application/x-custom");
    // A text type written without a charset gains utf-8, while application/javascript below stays
    // as the file has it.
    EXPECT_EQ(t.byExtension(".thing"), "text/x-thing; charset=utf-8");
    EXPECT_EQ(t.byExtension(".trailing"), "");
    EXPECT_EQ(t.byExtension(".js"), "application/javascript");
    EXPECT_EQ(t.byExtension(".html"), "text/html; charset=utf-8");  // untouched built-in
}

// Each entry replaces what was there, the folded ones too: the last line
// naming an extension decides.
TEST(MediaTypesTest, LaterEntriesReplaceEarlierOnes) {
    testing::TempDir dir;
    testing::writeFile(dir / "mime.types",
                       "application/x-first dup\n"
                       "application/x-second dup\n"
                       "application/x-a Mixed\n"
                       "application/x-b MIXED\n");
    MediaTypes t;
    t.load(dir / "mime.types");
    EXPECT_EQ(t.byExtension(".dup"), "application/x-second");
    EXPECT_EQ(t.byExtension(".Mixed"), "application/x-a");
    // Mixed and MIXED are separate exact entries but share one folded entry. The MIXED line wrote
    // that last, so .mixed, which has no exact entry, gets application/x-b.
    EXPECT_EQ(t.byExtension(".MIXED"), "application/x-b");
    EXPECT_EQ(t.byExtension(".mixed"), "application/x-b");
    EXPECT_EQ(t.byExtension("dup"), "");  // an extension starts with its dot
}

TEST(MediaTypesTest, ExactCaseEntryWinsOverFoldedOne) {
    testing::TempDir dir;
    testing::writeFile(dir / "mime.types", "application/x-lower z\napplication/x-upper Z\n");
    MediaTypes t;
    t.load(dir / "mime.types");
    // Both lines fold to .z and the Z line comes last, so a lookup that tried the folded entry
    // first would give application/x-upper here.
    EXPECT_EQ(t.byExtension(".z"), "application/x-lower");
    EXPECT_EQ(t.byExtension(".Z"), "application/x-upper");
}

// Only the last path element counts, so the dot in the directory a.d is not seen. The text from
// the last dot on is the extension, even if that dot starts the name or ends it.
TEST(MediaTypesTest, ExtensionOfLastElement) {
    EXPECT_EQ(extensionOf("/a/b.tar.gz"), ".gz");
    EXPECT_EQ(extensionOf("/a.d/b"), "");
    EXPECT_EQ(extensionOf("/.bashrc"), ".bashrc");
    EXPECT_EQ(extensionOf("/x."), ".");
    EXPECT_EQ(extensionOf("index.html"), ".html");
}

}  // namespace
}  // namespace scribrel::http
