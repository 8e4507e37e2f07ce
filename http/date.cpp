/*
 * Converts between seconds since the epoch and HTTP's text dates with its own calendar arithmetic,
 * so neither time zone nor locale plays a part. Writing splits the seconds into a day number and a
 * remainder, turns the day number into a calendar date and fills a fixed layout. Parsing tries
 * three layouts in turn, then range-checks the fields and turns them back into seconds.
 */
#include "http/date.h"

#include <array>

namespace scribrel::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts a leap day at the very end of the year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March, plus the day: for 6 November m - 3 is 8, (153 * 8
    // + 2) / 5 is 245, and doy is 250.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01;
    // 1994-11-06 gives 584388 + 144155 - 719468 = 9075.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of daysFromCivil through the same eras: 9075 becomes era 4, doe 144155, yoe 394 and doy
// 250, hence 1994-11-06.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; without the last term the era's final day,
    // 146096, would give year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, since it indexes the table unchecked; toSeconds sees to that.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// A cursor over the date text; every reader fails on anything unexpected.
struct Reader {
    std::string_view s;
    // Once false it stays false and later readers consume nothing, so a caller can read a whole
    // layout and test the outcome once at the end.
    bool ok = true;

    bool literal(std::string_view lit) {
        if (ok && s.substr(0, lit.size()) == lit) {
            s.remove_prefix(lit.size());
            return true;
        }
        return ok = false;
    }
    unsigned digits(size_t n) {
        unsigned v = 0;
        if (!ok || s.size() < n) return ok = false;
        for (size_t i = 0; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return ok = false;
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        s.remove_prefix(n);
        return v;
    }
    // "08:49:37"
    struct Clock {
        unsigned h, mi, sec;
    };
    Clock clock() {
        Clock c{};
        c.h = digits(2);
        literal(":");
        c.mi = digits(2);
        literal(":");
        c.sec = digits(2);
        return c;
    }
    template <size_t N>
    int oneOf(const std::array<std::string_view, N>& names) {
        for (size_t i = 0; ok && i < N; ++i)
            if (s.substr(0, names[i].size()) == names[i]) {
                s.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        ok = false;
        return -1;
    }
};

// month0 counts from 0 for January, with -1 from a failed oneOf. A day past its month's end, such
// as 29 February 1995, is refused, and so is a second of 60.
std::optional<std::int64_t> toSeconds(std::int64_t year, int month0, unsigned day, unsigned h, unsigned mi,
                                      unsigned sec) {
    if (month0 < 0) return std::nullopt;
    unsigned month = static_cast<unsigned>(month0) + 1;
    if (day < 1 || day > daysInMonth(year, month) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 + h * 3600 + mi * 60 + sec;
}

}  // namespace

bool writeHttpDate(std::int64_t t, char* out) {
    // Rounds down for times before 1970 too, so that rem stays within 0..86399: t = -1 gives day
    // -1 and rem 86399, which is 23:59:59 on 31 December 1969.
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    std::int64_t rem = t - days * 86400;
    Civil c = civilFromDays(days);
    if (c.year < 0 || c.year > 9999) return false;
    // days % 7 is negative before 1970; adding 11 keeps the sum positive, and day 0 gives 4, the
    // index of "Thu".
    int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    auto two = [](char* p, unsigned v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    kShortDays[static_cast<size_t>(weekday)].copy(out, 3);
    out[3] = ',';
    out[4] = ' ';
    two(out + 5, c.day);
    out[7] = ' ';
    kMonths[c.month - 1].copy(out + 8, 3);
    out[11] = ' ';
    unsigned y = static_cast<unsigned>(c.year);
    two(out + 12, y / 100);
    two(out + 14, y % 100);
    out[16] = ' ';
    two(out + 17, static_cast<unsigned>(rem / 3600));
    out[19] = ':';
    two(out + 20, static_cast<unsigned>(rem / 60 % 60));
    out[22] = ':';
    two(out + 23, static_cast<unsigned>(rem % 60));
    std::string_view(" GMT").copy(out + 25, 4);
    return true;
}

std::optional<std::string> formatHttpDate(std::int64_t t) {
    char text[kHttpDateLength];
    if (!writeHttpDate(t, text)) return std::nullopt;
    return std::string(text, sizeof text);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    {
        Reader r{text};
        r.oneOf(kShortDays);
        r.literal(", ");
        unsigned day = r.digits(2);
        r.literal(" ");
        int month = r.oneOf(kMonths);
        r.literal(" ");
        unsigned year = r.digits(4);
        r.literal(" ");
        Reader::Clock t = r.clock();
        r.literal(" GMT");
        // Text left over counts as a mismatch, and the next layout starts again from the whole
        // text. Once the layout fits, an impossible date ends the parse with nothing.
        if (r.ok && r.s.empty()) return toSeconds(year, month, day, t.h, t.mi, t.sec);
    }
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    {
        Reader r{text};
        r.oneOf(kLongDays);
        r.literal(", ");
        unsigned day = r.digits(2);
        r.literal("-");
        int month = r.oneOf(kMonths);
        r.literal("-");
        unsigned yy = r.digits(2);
        r.literal(" ");
        Reader::Clock t = r.clock();
        r.literal(" GMT");
        if (r.ok && r.s.empty())
            return toSeconds(yy < 69 ? 2000 + yy : 1900 + yy, month, day, t.h, t.mi, t.sec);
    }
    // asctime: Sun Nov  6 08:49:37 1994
    {
        Reader r{text};
        r.oneOf(kShortDays);
        r.literal(" ");
        int month = r.oneOf(kMonths);
        r.literal(" ");
        unsigned day = 0;
        // A day below 10 is padded with a space here, so "Nov  6" has a second space and then a
        // single digit.
        if (r.ok && !r.s.empty() && r.s[0] == ' ') {
            r.literal(" ");
            day = r.digits(1);
        } else {
            day = r.digits(2);
        }
        r.literal(" ");
        Reader::Clock t = r.clock();
        r.literal(" ");
        unsigned year = r.digits(4);
        if (r.ok && r.s.empty()) return toSeconds(year, month, day, t.h, t.mi, t.sec);
    }
    return std::nullopt;
}

}  // namespace scribrel::http
