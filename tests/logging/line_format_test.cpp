/*
 * Checks how log lines are built, from a single value up to the whole line, by comparing exact
 * bytes. Tables of inputs and expected texts drive the value, time stamp and line tests, and the
 * helpers hand each formatter an empty string so that the result holds nothing else. Time stamps
 * come out in local time, so a test that compares one first sets TZ through a guard object, which
 * must live until the formatting is done. Whole lines are checked in two forms, a plain key=value
 * one and a coloured one for terminals. The last tests cover how fields turn C++ values into text
 * and the words for the levels.
 */
#include "logging/line_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace scribrel::logging {
namespace {

using detail::appendTimestamp;
using detail::appendValue;
using detail::formatLine;

std::string value(std::string_view v) {
    std::string out;
    appendValue(out, v);
    return out;
}

// Sets TZ for the test's life and restores the previous zone after it.
class ZoneGuard {
public:
    // TZ belongs to the whole process, so the guard has to be alive before anything formats a
    // time. The old value is copied into a string because the pointer from getenv may stop being
    // valid once setenv changes the variable. tzset then makes the C library take up the new zone.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        // An unset TZ means the system's default zone, which is not the same as TZ set to an empty
        // string, so a variable that was absent is removed again rather than set to "".
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        // Without this the C library could go on using the test's zone after the variable is back.
        tzset();
    }

private:
    // Empty when TZ was not set at all; an empty string inside it means TZ was set to "".
    std::optional<std::string> old_;
};

// 2025-03-01T08:30:00Z
constexpr std::time_t kMarch = 1740817800;
// 2025-07-01T10:30:00Z, in summer time where there is one
constexpr std::time_t kJuly = 1751365800;

struct QuoteCase {
    // A std::string rather than a char pointer, since one input holds a NUL byte in its middle and
    // would be cut off there.
    std::string in;
    std::string out;
};

TEST(LogValueTest, BareOrQuotedWithEscapes) {
    // One byte outside the bare set puts quotes around the whole value, while an empty value stays
    // bare. Decoding resumes right after a bad byte: in e2 82 41 the first two become \xe2 and
    // \x82, and the A is kept as a letter. That literal is written in two pieces because the
    // compiler would otherwise read the A as one more hex digit of \x82.
    const QuoteCase cases[] = {
        // Bare: only ASCII letters, digits and - . _ / @ ^ +
        {"", ""},
        {"abc", "abc"},
        {"./data", "./data"},
        {"127.0.0.1", "127.0.0.1"},
        {"a-b_c/d@e^f+g", "a-b_c/d@e^f+g"},
        {"8080", "8080"},
        // Any other character quotes the whole value.
        {"Starting server", "\"Starting server\""},
        {" ", "\" \""},
        {"x=1", "\"x=1\""},
        {"[::1]:8080", "\"[::1]:8080\""},
        {"it's", "\"it's\""},
        {"a,b;c", "\"a,b;c\""},
        // Backslash escapes.
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\data", "\"C:\\\\data\""},
        {"\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
        // Other control bytes as \x and two lower-case hex digits.
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"\x1b[31mred", "\"\\x1b[31mred\""},
        {"\x7f", "\"\\x7f\""},
        {"\x1f", "\"\\x1f\""},
        // Graphic non-ASCII characters are kept as they are.
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        {"e\xcc\x81", "\"e\xcc\x81\""},                // combining mark
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, a symbol above the BMP
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD written out is a symbol
        // Other characters as \u or \U escapes.
        {"\xc2\x85", "\"\\u0085\""},              // C1 control
        {"\xc2\xa0", "\"\\u00a0\""},              // no-break space
        {"\xe3\x80\x80", "\"\\u3000\""},          // ideographic space
        {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
        {"\xe2\x80\x8b", "\"\\u200b\""},          // zero width space (format)
        {"\xee\x80\x80", "\"\\ue000\""},          // private use
        {"\xcd\xb8", "\"\\u0378\""},              // unassigned
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use above the BMP
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag (format)
        {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},  // noncharacter
        // Bytes that are not valid UTF-8, one \x each.
        {"\xff", "\"\\xff\""},
        {"a\xc3", "\"a\\xc3\""},  // cut short at the end
        {"\xc3(", "\"\\xc3(\""},  // continuation missing
        {"\xe2\x82"
         "A",
         "\"\\xe2\\x82A\""},                               // three-byte form cut short
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong '/'
        {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},           // overlong in three bytes
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate U+D800
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
        {"\x80", "\"\\x80\""},                             // lone continuation byte
        // A data directory with everything at once is escaped, never raw.
        {"my \"notes\"\n\xff/x", "\"my \\\"notes\\\"\\n\\xff/x\""},
    };
    // PrintToString shows control bytes and invalid UTF-8 legibly in a failure message.
    for (const auto& c : cases) EXPECT_EQ(value(c.in), c.out) << "input: " << ::testing::PrintToString(c.in);
}

struct ZoneCase {
    // Goes into TZ as it stands: either a name, which needs the system's time zone database, or a
    // POSIX string that carries its own offset.
    const char* zone;
    std::time_t when;
    const char* stamp;
};

TEST(LogTimestampTest, LocalTimeWithOffsetOrZ) {
    // The offset is added to the UTC time: 08:30 with +05:30 gives 14:00. A zero offset is written
    // as Z whatever the zone, so London has Z in March and +01:00 in July. For LMT-0:17:30 the
    // clock moves on by 17 min 30 s to 08:47:30, but the offset is written as +00:17.
    const ZoneCase cases[] = {
        {"UTC", kMarch, "2025-03-01T08:30:00Z"},
        {"UTC0", kJuly, "2025-07-01T10:30:00Z"},
        {"Asia/Kolkata", kMarch, "2025-03-01T14:00:00+05:30"},
        {"America/New_York", kMarch, "2025-03-01T03:30:00-05:00"},
        {"America/New_York", kJuly, "2025-07-01T06:30:00-04:00"},
        {"Europe/London", kMarch, "2025-03-01T08:30:00Z"},
        {"Europe/London", kJuly, "2025-07-01T11:30:00+01:00"},
        {"America/St_Johns", kJuly, "2025-07-01T08:00:00-02:30"},
        // POSIX zone strings: the sign is inverted against the offset.
        {"IST-5:30", kMarch, "2025-03-01T14:00:00+05:30"},
        {"NST+3:30", kMarch, "2025-03-01T05:00:00-03:30"},
        {"GMT0", kMarch, "2025-03-01T08:30:00Z"},
        // An offset with seconds keeps whole minutes; the clock keeps its seconds.
        {"LMT-0:17:30", kMarch, "2025-03-01T08:47:30+00:17"},
        {"UTC", 0, "1970-01-01T00:00:00Z"},
        {"UTC", -1, "1969-12-31T23:59:59Z"},
        {"UTC", 4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so the previous zone is back before the next case sets its own.
        ZoneGuard zone(c.zone);
        std::string out;
        appendTimestamp(out, c.when);
        EXPECT_EQ(out, c.stamp) << c.zone << " at " << c.when;
    }
}

struct LineCase {
    const char* name;
    Level level;
    std::string message;
    // Picks the coloured form when true and the plain key=value form when false.
    bool terminal;
    std::string expected;
};

// The start-up line's fields, given out of order on purpose.
std::string startupLine(bool terminal) {
    std::string out;
    // The stamp follows the current TZ, so the caller must hold a ZoneGuard while this runs.
    formatLine(out, Level::kInfo, "Starting server",
               {{"port", 8080}, {"host", "127.0.0.1"}, {"dataDir", "./data"}}, kMarch, terminal);
    return out;
}

TEST(LogLineTest, StartupLineInBothForms) {
    ZoneGuard zone("UTC");
    EXPECT_EQ(
        startupLine(false),
        "time=\"2025-03-01T08:30:00Z\" level=info msg=\"Starting server\" dataDir=./data host=127.0.0.1 "
        "port=8080\n");
    // The message is padded to 44 characters: "Starting server" has 15, hence 29 spaces. One space
    // closes that column and each field brings its own in front, so two stand before the first
    // key. Unlike in the plain form, the message is not quoted here.
    EXPECT_EQ(startupLine(true), "\x1b[36mINFO\x1b[0m[2025-03-01T08:30:00Z] Starting server" +
                                     std::string(29, ' ') + " " +
                                     " \x1b[36mdataDir\x1b[0m=./data \x1b[36mhost\x1b[0m=127.0.0.1"
                                     " \x1b[36mport\x1b[0m=8080\n");
}

TEST(LogLineTest, LevelsMessagesAndColours) {
    ZoneGuard zone("Asia/Kolkata");
    const std::string ts = "2025-03-01T14:00:00+05:30";
    const std::string pad44 = std::string(44, ' ');
    // Terminal lines show four capital letters of the level, in red (31) for panic, fatal and
    // error, yellow (33) for warning, cyan (36) for info and white (37) for debug and trace.
    // Padding is 44 less the message's characters: "Boom" gets 40 spaces, "Done" with its one
    // remaining line feed gets 39, and the five characters of the UTF-8 case get 39 although they
    // take seven bytes. The space after the column stays even when no fields follow, so these
    // lines end in a space and a line feed.
    const LineCase cases[] = {
        {"panic plain", Level::kPanic, "Boom", false, "time=\"" + ts + "\" level=panic msg=Boom\n"},
        {"fatal plain", Level::kFatal, "Server failed to start", false,
         "time=\"" + ts + "\" level=fatal msg=\"Server failed to start\"\n"},
        {"warning plain", Level::kWarning, "Careful", false,
         "time=\"" + ts + "\" level=warning msg=Careful\n"},
        {"empty message leaves msg out", Level::kInfo, "", false, "time=\"" + ts + "\" level=info\n"},
        {"plain keeps and escapes a trailing line feed", Level::kInfo, "Done\n", false,
         "time=\"" + ts + "\" level=info msg=\"Done\\n\"\n"},
        {"panic terminal", Level::kPanic, "Boom", true,
         "\x1b[31mPANI\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"fatal terminal", Level::kFatal, "Boom", true,
         "\x1b[31mFATA\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"error terminal", Level::kError, "Boom", true,
         "\x1b[31mERRO\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"warning terminal", Level::kWarning, "Boom", true,
         "\x1b[33mWARN\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"debug terminal", Level::kDebug, "Boom", true,
         "\x1b[37mDEBU\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"trace terminal", Level::kTrace, "Boom", true,
         "\x1b[37mTRAC\x1b[0m[" + ts + "] Boom" + std::string(40, ' ') + " \n"},
        {"empty message fills the field", Level::kInfo, "", true,
         "\x1b[36mINFO\x1b[0m[" + ts + "] " + pad44 + " \n"},
        {"one trailing line feed removed", Level::kInfo, "Done\n\n", true,
         "\x1b[36mINFO\x1b[0m[" + ts + "] Done\n" + std::string(39, ' ') + " \n"},
        {"field width counts characters, not bytes", Level::kInfo,
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         true,
         "\x1b[36mINFO\x1b[0m[" + ts +
             "] Gr\xc3\xb6\xc3\x9f"
             "e" +
             std::string(39, ' ') + " \n"},
        {"exactly 44 characters", Level::kInfo, std::string(44, 'm'), true,
         "\x1b[36mINFO\x1b[0m[" + ts + "] " + std::string(44, 'm') + " \n"},
        {"a longer message is not cut", Level::kInfo, std::string(50, 'm'), true,
         "\x1b[36mINFO\x1b[0m[" + ts + "] " + std::string(50, 'm') + " \n"},
    };
    for (const auto& c : cases) {
        std::string out;
        formatLine(out, c.level, c.message, {}, kMarch, c.terminal);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(LogLineTest, FieldsInByteOrderOfKeys) {
    ZoneGuard zone("UTC");
    std::string plain, terminal;
    // Byte order puts capitals before small letters, so Zeta comes first, and a key before a
    // longer one that begins with it, so data precedes dataDir.
    Fields fields = {{"name", "notes"}, {"error", "boom"}, {"Zeta", 1}, {"data", "d"}, {"dataDir", "x"}};
    formatLine(plain, Level::kError, "Failed", fields, kMarch, false);
    formatLine(terminal, Level::kError, "Failed", fields, kMarch, true);
    EXPECT_EQ(plain,
              "time=\"2025-03-01T08:30:00Z\" level=error msg=Failed Zeta=1 data=d dataDir=x error=boom "
              "name=notes\n");
    // The keys take the colour of the level, here the red of error, where an info line has them in
    // cyan.
    EXPECT_EQ(terminal, "\x1b[31mERRO\x1b[0m[2025-03-01T08:30:00Z] Failed" + std::string(38, ' ') + " " +
                            " \x1b[31mZeta\x1b[0m=1 \x1b[31mdata\x1b[0m=d \x1b[31mdataDir\x1b[0m=x"
                            " \x1b[31merror\x1b[0m=boom \x1b[31mname\x1b[0m=notes\n");
}

TEST(LogLineTest, ManyFieldsStillSorted) {
    // More fields than the formatter keeps on its stack.
    std::string keys[20];
    // Gives the keys t down to a, so the fields arrive in exactly the reverse of the order they
    // must be printed in.
    for (int i = 0; i < 20; ++i) keys[i] = std::string(1, static_cast<char>('t' - i));
    std::string out;
    formatLine(out, Level::kInfo, "",
               {{keys[0], 0},   {keys[1], 1},   {keys[2], 2},   {keys[3], 3},   {keys[4], 4},
                {keys[5], 5},   {keys[6], 6},   {keys[7], 7},   {keys[8], 8},   {keys[9], 9},
                {keys[10], 10}, {keys[11], 11}, {keys[12], 12}, {keys[13], 13}, {keys[14], 14},
                {keys[15], 15}, {keys[16], 16}, {keys[17], 17}, {keys[18], 18}, {keys[19], 19}},
               kMarch, false);
    std::string expected;
    // Walks the keys from a to t, giving " a=19 b=18" and so on to " t=0"; each number shows that
    // a value stayed with its key through the sorting.
    for (int i = 19; i >= 0; --i) expected += " " + keys[i] + "=" + std::to_string(i);
    // No zone is set in this test, so the comparison skips the time stamp and starts after "
    // level=info", which is 11 characters long. The empty message leaves msg out, so the fields
    // follow at once.
    EXPECT_EQ(out.substr(out.find(" level=info") + 11), expected + "\n");
}

TEST(LogLineTest, HostileValuesAreEscapedInBothForms) {
    ZoneGuard zone("UTC");
    std::string plain, terminal;
    // The first value holds a terminal sequence that clears the screen and a line break, the
    // second an invalid UTF-8 byte and quotes.
    Fields fields = {{"dataDir", "my data\x1b[2J\r\n"}, {"host", "\xff\"x\""}};
    formatLine(plain, Level::kInfo, "Starting server", fields, kMarch, false);
    formatLine(terminal, Level::kInfo, "Starting server", fields, kMarch, true);
    // Both forms must show the same escaped text. Only the escape byte itself is rewritten, as the
    // four characters \x1b; the [2J after it is ordinary text and stays.
    const std::string dataDir = "\"my data\\x1b[2J\\r\\n\"", host = "\"\\xff\\\"x\\\"\"";
    EXPECT_EQ(plain, "time=\"2025-03-01T08:30:00Z\" level=info msg=\"Starting server\" dataDir=" + dataDir +
                         " host=" + host + "\n");
    // Looks only for the end of the line, from the first key to the line feed, so the padding of
    // the message plays no part here.
    EXPECT_NE(terminal.find("\x1b[36mdataDir\x1b[0m=" + dataDir + " \x1b[36mhost\x1b[0m=" + host + "\n"),
              std::string::npos)
        << terminal;
    // Exactly one raw line feed, at the end: a value cannot forge a second line.
    EXPECT_EQ(plain.find('\n'), plain.size() - 1);
    EXPECT_EQ(terminal.find('\n'), terminal.size() - 1);
}

TEST(LogFieldTest, ValuesOfEachKind) {
    std::string text = "notes";
    Error err = Error::sys("mkdir", "data", ENOENT);
    // Covers text, a null pointer, which reads as an empty value, signed and unsigned integers,
    // and an Error, which shows its message. The smallest int64 and the largest size_t both need
    // 20 characters, the longest integers here; the text expected for size_t takes it to be 64
    // bits wide.
    struct {
        Field field;
        std::string_view expected;
    } cases[] = {
        {Field("k", std::string_view("view")), "view"},
        {Field("k", text), "notes"},
        {Field("k", "literal"), "literal"},
        {Field("k", static_cast<const char*>(nullptr)), ""},
        {Field("k", 0), "0"},
        {Field("k", -1), "-1"},
        {Field("k", 8080), "8080"},
        {Field("k", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Field("k", std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Field("k", std::numeric_limits<std::size_t>::max()), "18446744073709551615"},
        {Field("k", 42u), "42"},
        {Field("k", err), "mkdir data: no such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.field.value(), c.expected);
    // A copied integer field shows its own digits, not a dangling view of the original's.
    std::optional<Field> original(Field("count", 12345));
    Field copy = *original;
    // Ends the original's life before the copy is read. While the original lived, a copy that
    // still pointed into it would show the right digits and the check would prove nothing.
    original.reset();
    EXPECT_EQ(copy.value(), "12345");
}

TEST(LogFieldTest, LevelWords) {
    // These are the full words that plain lines carry after level=, as opposed to the four
    // capitals of the terminal form, such as warning against WARN.
    const std::pair<Level, std::string_view> words[] = {
        {Level::kPanic, "panic"},     {Level::kFatal, "fatal"}, {Level::kError, "error"},
        {Level::kWarning, "warning"}, {Level::kInfo, "info"},   {Level::kDebug, "debug"},
        {Level::kTrace, "trace"},
    };
    for (auto [level, word] : words) EXPECT_EQ(levelWord(level), word);
}

}  // namespace
}  // namespace scribrel::logging
