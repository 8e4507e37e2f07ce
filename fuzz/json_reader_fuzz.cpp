// Raw bytes as a request body: decoding must not crash, leak or hang, must give
// the same outcome however the bytes are chunked, and must only ever produce
// valid UTF-8. The same bytes as a string value must survive the writer and
// reader unchanged when they are valid UTF-8, and with each invalid byte
// replaced by U+FFFD otherwise, and escaping them a stretch at a time must
// write what one pass writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace {

using scribrel::json::ObjectReader;

struct Outcome {
    ObjectReader::State state;
    std::string name, content, error;
    bool operator==(const Outcome&) const = default;
};

template <class NextSize>
Outcome decode(std::string_view in, NextSize nextSize) {
    ObjectReader r({"name", "content"});
    ObjectReader::State s = ObjectReader::State::kNeedMore;
    std::size_t at = 0;
    while (s == ObjectReader::State::kNeedMore && at < in.size()) {
        const std::size_t n = std::min(nextSize(), in.size() - at);
        s = r.feed(in.substr(at, n));
        at += n;
    }
    if (s == ObjectReader::State::kNeedMore) s = r.finish();
    return {s, r.field(0), r.field(1), r.error()};
}

// A decoder written apart from the library's: code point by code point, with
// validity judged on the decoded value. Invalid: one byte becomes U+FFFD.
std::string sanitize(std::string_view s, bool* valid) {
    std::string out;
    *valid = true;
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            out += "\xEF\xBF\xBD";
            *valid = false;
            i += 1;
        }
    }
    return out;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const Outcome whole = decode(in, [&] { return in.size(); });
    check(whole.state != ObjectReader::State::kNeedMore);
    check((whole.state == ObjectReader::State::kFailed) == !whole.error.empty());
    bool valid;
    check(sanitize(whole.name, &valid) == whole.name);
    check(sanitize(whole.content, &valid) == whole.content);

    // Chunk sizes from a generator seeded by the input itself, so a failure reproduces.
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL ^ size;
    for (char c : std::string_view(in.substr(0, 16))) seed = seed * 31 + static_cast<std::uint8_t>(c);
    auto random = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::size_t>(seed % 17) + 1;
    };
    check(decode(in, random) == whole);
    if (size <= 4096) check(decode(in, [] { return std::size_t{1}; }) == whole);

    const std::string expected = sanitize(in, &valid);
    scribrel::json::Writer w;
    w.beginObject();
    w.key("name");
    w.string(in);
    w.endObject();
    const std::string body = w.finish();
    const Outcome back = decode(body, [&] { return body.size(); });
    check(back.state == ObjectReader::State::kDone);
    check(back.name == expected);
    check(!valid || back.name == in);
    check(decode(body, random) == back);

    // The same bytes escaped, and counted, a stretch at a time as a large
    // answer is, each stretch a copy of no more than a reader would hold:
    // exactly the one pass of appendString.
    std::string quoted;
    scribrel::json::appendString(quoted, in);
    for (bool count : {false, true}) {
        std::string out = "\"";
        std::uint64_t counted = 2;
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t step = random();
            const std::string_view rest = in.substr(at);
            const bool all = rest.size() <= step + scribrel::json::kCharacterTail;
            const std::vector<char> held(
                rest.begin(),
                all ? rest.end()
                    : rest.begin() + static_cast<std::ptrdiff_t>(step + scribrel::json::kCharacterTail));
            const std::string_view window(held.data(), held.size());
            const std::size_t stop = all ? std::min(step, rest.size()) : step;
            const std::size_t taken = count ? scribrel::json::countEscaped(window, stop, counted)
                                            : scribrel::json::appendEscaped(out, window, stop);
            check(taken >= stop && taken <= held.size());
            at += taken;
        }
        check(count ? counted == quoted.size() : out + "\"" == quoted);
    }
    check(scribrel::json::encodedSize(in) == quoted.size());
    return 0;
}
