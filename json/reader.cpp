/*
 * Decodes a JSON object arriving in chunks by running a state machine whose whole position lives
 * in members, so a chunk may end at any byte. feed calls run repeatedly; each call consumes bytes,
 * changes mode_, or both, and beginValue and scanString take over for values and string text.
 * stack_ holds the open containers and decides what may follow a finished value, while out_ says
 * where string text goes: the key buffer, a field, or nowhere. A top-level key is collected first,
 * matched at its colon, and the resulting index is used by the next value alone. Failure is a
 * final mode that carries a message, and finish turns an incomplete value into one.
 */
#include "json/reader.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "json/utf8.h"
#include "text/ascii.h"

namespace scribrel::json {
namespace {

using namespace detail;

// These four bytes are the only whitespace JSON allows, so a form feed or a no-break space between
// tokens is an error.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Length of the leading run of string bytes that are copied as they are:
// ASCII from 0x20 up, but for " and \.
std::size_t plainRun(const char* p, const char* end) {
    const char* start = p;
    while (end - p >= 8) {
        // With fewer than eight bytes left the loop stops, so the load never reads past end; the
        // byte loop below handles the tail.
        const std::uint64_t w = load64(p);
        const std::uint64_t special =
            (w & kHighs) | bytesBelowSpace(w) | bytesEqual(w, '"') | bytesEqual(w, '\\');
        // The lowest flag marks the first byte that needs attention: for the eight bytes ab"cdefg
        // the flag is in byte 2, and with p still at start the result is 2.
        if (special)
            return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(firstFlagged(special));
        p += 8;
    }
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

std::string describe(unsigned char c) {
    // Tested before the printable range, which would otherwise show the quote as three bare quotes
    // in a row.
    if (c == '\'') return "'\\''";
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char buf[16];
    // Control bytes, DEL and everything from 0x80 on appear as hex, so a line feed reads byte 0x0a
    // and the message stays printable ASCII.
    std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
    return buf;
}

// Simple case folding of a decoded member name against an ASCII field name:
// ASCII letters, and the only two other characters that fold to one of them.
bool foldEquals(std::string_view key, std::string_view name) {
    // The two indices advance separately because one name byte can correspond to one, two or three
    // key bytes. With the Kelvin sign followed by ey against Key, i goes 3, 4, 5 while j goes 1,
    // 2, 3, and both end together.
    std::size_t i = 0, j = 0;
    for (; i < key.size() && j < name.size(); ++j) {
        const unsigned char n = lower(static_cast<unsigned char>(name[j]));
        const unsigned char k = static_cast<unsigned char>(key[i]);
        if (k < 0x80) {
            if (lower(k) != n) return false;
            i += 1;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
            if (n != 'k') return false;
            i += 3;
        } else if (key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
            if (n != 's') return false;
            i += 2;
        } else {
            // Any other non-ASCII key character fails here, so a field name containing one can
            // match only through the exact comparison in matchField.
            return false;
        }
    }
    // Both sides must be used up; otherwise a key that is merely a prefix of the name, or the
    // reverse, would match.
    return i == key.size() && j == name.size();
}

}  // namespace

// names_ is declared before fields_ in the class, so it is already filled when its size is read
// here. fields_ is never resized afterwards, which lets out_ point at an element while a string is
// being read.
ObjectReader::ObjectReader(std::vector<std::string> fieldNames)
    : names_(std::move(fieldNames)), fields_(names_.size()) {
    // One name byte can match at most three key bytes (k against the Kelvin sign), so the longest
    // name times three bounds every key that could match. A longest name of 5 bytes gives 15.
    for (const std::string& n : names_) maxKeyBytes_ = std::max(maxKeyBytes_, 3 * n.size());
}

ObjectReader::State ObjectReader::state() const {
    if (mode_ == Mode::kDone) return State::kDone;
    if (mode_ == Mode::kFailed) return State::kFailed;
    return State::kNeedMore;
}

// Some steps return p unmoved after changing mode_, such as the byte that ends a number, and the
// loop then offers that byte to the new mode. An empty chunk only reports the state. Bytes after
// the closing brace are left unread.
ObjectReader::State ObjectReader::feed(std::string_view chunk) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    while (p < end && mode_ != Mode::kDone && mode_ != Mode::kFailed) p = run(p, end);
    return state();
}

ObjectReader::State ObjectReader::finish() {
    if (mode_ == Mode::kStart) {
        fail("empty body: no JSON value");
    } else if (mode_ != Mode::kDone && mode_ != Mode::kFailed) {
        // No number needs completing here: numbers are rejected at the top level, so one cut off
        // by the end of input still has an open container around it.
        fail("unexpected end of JSON input");
    }
    return state();
}

// fields_ is left alone, so after a failure it may hold values decoded earlier or the first part
// of a string. Callers must not set mode_ after this, or the failure would be lost.
void ObjectReader::fail(std::string text) {
    error_ = std::move(text);
    mode_ = Mode::kFailed;
}

void ObjectReader::failAt(unsigned char c, const char* context) {
    fail("invalid character " + describe(c) + " " + context);
}

// On false the reader has already failed and nothing was pushed, so the caller must leave mode_ as
// it is.
bool ObjectReader::push(char kind) {
    if (stack_.size() >= kMaxDepth) {
        fail("exceeded max depth: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        return false;
    }
    stack_.push_back(kind);
    return true;
}

// Requires that a closing bracket has already popped its own entry: the stack then describes the
// surrounding container, and an empty one means the top-level value is complete.
void ObjectReader::endValue() {
    mode_ = stack_.empty() ? Mode::kDone : Mode::kAfterValue;
}

void ObjectReader::beginKey() {
    inKey_ = true;
    // Only members of the top-level object can match a field.
    if (stack_.size() == 1) {
        key_.clear();
        keyTooLong_ = false;
        out_ = &key_;
    } else {
        // Nested names go through the same string checks but are dropped by emit, and key_ keeps
        // the last top-level name.
        out_ = nullptr;
    }
    mode_ = Mode::kString;
}

void ObjectReader::endString() {
    if (inKey_) {
        mode_ = Mode::kColon;
    } else {
        endValue();
    }
}

// Exact matches are tried over all names before any folded one. With fields ID and id, the key id
// selects the second, while Id matches neither exactly and selects the first.
int ObjectReader::matchField() const {
    if (keyTooLong_) return -1;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == key_) return static_cast<int>(i);
    }
    // Among names that differ only by case, the earliest one given to the constructor wins.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (foldEquals(key_, names_[i])) return static_cast<int>(i);
    }
    return -1;
}

void ObjectReader::emit(const char* p, std::size_t n) {
    // This test lets the string code run identically for kept and discarded text; only the
    // destination differs.
    if (out_ == nullptr || n == 0) return;
    // A member name longer than any field name could match cannot match: stop keeping it.
    if (out_ == &key_ && key_.size() + n > maxKeyBytes_) {
        // Later, shorter pieces may still be appended to key_, so its content is no longer the
        // real name; the flag is what stops matchField from using it.
        keyTooLong_ = true;
        return;
    }
    out_->append(p, n);
}

// Takes a code point that is not a surrogate; the kHex step filters those out. For example 0xE9
// becomes C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void ObjectReader::emitCodePoint(std::uint32_t cp) {
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    // The character is passed on in one piece, so the key length check keeps or drops it whole.
    emit(buf, n);
}

// Ordinary text and valid multi-byte characters are gathered into one run and emitted together,
// and anything else flushes the run first so that output keeps the input order. On return either
// the chunk is used up or mode_ has changed.
const char* ObjectReader::scanString(const char* p, const char* end) {
    const char* run = p;  // start of the bytes not yet emitted
    while (p < end) {
        p += plainRun(p, end);
        if (p == end) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // The length passed is what remains of the chunk, so a negative result means the chunk
            // ended inside a character that is valid so far.
            const int len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                               static_cast<std::size_t>(end - p));
            if (len > 0) {
                p += len;
                continue;
            }
            emit(run, static_cast<std::size_t>(p - run));
            if (len < 0) {
                // The character goes on in the next chunk.
                pendingLen_ = static_cast<std::size_t>(end - p);
                // A proper prefix is at most three bytes, which leaves room in pending_ for the
                // byte the kUtf8 step adds.
                std::memcpy(pending_, p, pendingLen_);
                mode_ = Mode::kUtf8;
                return end;
            }
            emit(kReplacement, 3);
            // Only one byte is skipped; the next is judged afresh and may start a valid character
            // or end the string.
            run = ++p;
            continue;
        }
        emit(run, static_cast<std::size_t>(p - run));
        if (c == '"') {
            endString();
            return p + 1;
        }
        if (c == '\\') {
            mode_ = Mode::kEscape;
            return p + 1;
        }
        failAt(c, "in string literal");
        return p;
    }
    // Reached when the chunk ends inside the text. mode_ is still kString, so the next chunk
    // continues the same string.
    emit(run, static_cast<std::size_t>(p - run));
    return p;
}

const char* ObjectReader::beginValue(const char* p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Taking the index and resetting it together ties it to this one value; otherwise a string
    // nested deeper could be written into the field.
    const int member = std::exchange(member_, -1);
    const char* type;
    switch (c) {
        case '"':
            inKey_ = false;
            out_ = member >= 0 ? &fields_[static_cast<std::size_t>(member)] : nullptr;
            // A repeated member replaces the earlier value instead of extending it:
            // {"a":"x","a":"y"} leaves y, whereas a null in second place would leave x.
            if (out_ != nullptr) out_->clear();
            mode_ = Mode::kString;
            return p + 1;
        case 'n':
            // null leaves a matching field as it was.
            literal_ = "ull";
            literalName_ = "null";
            mode_ = Mode::kLiteral;
            return p + 1;
        case '{':
            type = "object";
            // A container meant for a field is not pushed, because the type error below ends
            // decoding. When push itself fails, mode_ keeps the failure.
            if (member < 0 && push('{')) mode_ = Mode::kObjectFirst;
            break;
        case '[':
            type = "array";
            if (member < 0 && push('[')) mode_ = Mode::kArrayFirst;
            break;
        case 't':
            type = "bool";
            literal_ = "rue";
            literalName_ = "true";
            mode_ = Mode::kLiteral;
            break;
        case 'f':
            type = "bool";
            literal_ = "alse";
            literalName_ = "false";
            mode_ = Mode::kLiteral;
            break;
        case '-':
            type = "number";
            mode_ = Mode::kNumMinus;
            break;
        case '0':
            type = "number";
            mode_ = Mode::kNumZero;
            break;
        default:
            if (c >= '1' && c <= '9') {
                type = "number";
                mode_ = Mode::kNumInt;
                break;
            }
            failAt(c, "looking for beginning of value");
            return p;
    }
    // Only strings and null return before this point, so any other value for a matched field is a
    // type error, and fail overrides the mode set in the switch.
    if (member >= 0) {
        fail(std::string("cannot unmarshal ") + type + " into field \"" +
             names_[static_cast<std::size_t>(member)] + "\" of type string");
    }
    return p + 1;
}

// Needs p < end, since it reads a byte at once. It does one step of the state machine and returns
// the first byte not consumed, which may be p itself.
const char* ObjectReader::run(const char* p, const char* end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (mode_) {
        case Mode::kStart:
        case Mode::kObjectFirst:
        case Mode::kObjectKey:
        case Mode::kColon:
        case Mode::kValue:
        case Mode::kArrayFirst:
        case Mode::kAfterValue:
            // Only modes between tokens skip whitespace. In a string it is content, and after a
            // number it first ends the number and is then skipped in kAfterValue.
            if (isSpace(c)) {
                do ++p;
                while (p < end && isSpace(static_cast<unsigned char>(*p)));
                return p;
            }
            break;
        default:
            break;
    }

    switch (mode_) {
        case Mode::kStart:
            switch (c) {
                case '{':
                    // The stack is empty here, so the depth check cannot fail and the result needs
                    // no test.
                    push('{');
                    mode_ = Mode::kObjectFirst;
                    return p + 1;
                case 'n':
                    literal_ = "ull";
                    literalName_ = "null";
                    mode_ = Mode::kLiteral;
                    return p + 1;
                case '[':
                    fail("cannot unmarshal array into an object");
                    return p;
                case '"':
                    fail("cannot unmarshal string into an object");
                    return p;
                case 't':
                case 'f':
                    fail("cannot unmarshal bool into an object");
                    return p;
                default:
                    if (c == '-' || isDigit(c)) {
                        fail("cannot unmarshal number into an object");
                    } else {
                        failAt(c, "looking for beginning of value");
                    }
                    return p;
            }

        case Mode::kObjectFirst:
        case Mode::kObjectKey:
            if (c == '"') {
                beginKey();
                return p + 1;
            }
            // A closing brace is accepted only straight after the opening one; after a comma the
            // mode is kObjectKey, so {"a":1,} fails.
            if (c == '}' && mode_ == Mode::kObjectFirst) {
                stack_.pop_back();
                endValue();
                return p + 1;
            }
            failAt(c, "looking for beginning of object key string");
            return p;

        case Mode::kColon:
            if (c != ':') {
                failAt(c, "after object key");
                return p;
            }
            // The depth test matters because key_ still holds the last top-level name while nested
            // members are read, and would match on their behalf.
            member_ = stack_.size() == 1 ? matchField() : -1;
            mode_ = Mode::kValue;
            return p + 1;

        case Mode::kArrayFirst:
            if (c == ']') {
                stack_.pop_back();
                endValue();
                return p + 1;
            }
            // After a comma the mode is kValue, not kArrayFirst, so the bracket in [1,] reaches
            // beginValue and is rejected.
            return beginValue(p);

        case Mode::kValue:
            return beginValue(p);

        case Mode::kAfterValue: {
            // endValue chooses this mode only with a container open, so the stack is not empty.
            const bool inObject = stack_.back() == '{';
            if (c == ',') {
                mode_ = inObject ? Mode::kObjectKey : Mode::kValue;
                return p + 1;
            }
            if (c == static_cast<unsigned char>(inObject ? '}' : ']')) {
                stack_.pop_back();
                endValue();
                return p + 1;
            }
            failAt(c, inObject ? "after object key:value pair" : "after array element");
            return p;
        }

        case Mode::kString:
            return scanString(p, end);

        case Mode::kEscape:
            switch (c) {
                case '"':
                case '\\':
                case '/':
                    emit(p, 1);
                    break;
                case 'b':
                    emit("\b", 1);
                    break;
                case 'f':
                    emit("\f", 1);
                    break;
                case 'n':
                    emit("\n", 1);
                    break;
                case 'r':
                    emit("\r", 1);
                    break;
                case 't':
                    emit("\t", 1);
                    break;
                case 'u':
                    hex_ = 0;
                    hexDigits_ = 0;
                    mode_ = Mode::kHex;
                    return p + 1;
                default:
                    failAt(c, "in string escape code");
                    return p;
            }
            mode_ = Mode::kString;
            return p + 1;

        case Mode::kHex: {
            const int d = text::hexValue(c);
            if (d < 0) {
                failAt(c, "in \\u hexadecimal character escape");
                return p;
            }
            hex_ = hex_ * 16 + static_cast<std::uint32_t>(d);
            if (++hexDigits_ < 4) return p + 1;
            const std::uint32_t cp = hex_;
            mode_ = Mode::kString;
            if (high_ != 0) {
                const std::uint32_t high = std::exchange(high_, 0);
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    emitCodePoint(0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
                    return p + 1;
                }
                // The high surrogate stays alone; this escape counts on its own.
                emit(kReplacement, 3);
            }
            // A second high surrogate in a row also lands here: the first has become U+FFFD and
            // this one now waits for its partner.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                high_ = cp;
                mode_ = Mode::kAfterHigh;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                emit(kReplacement, 3);
            } else {
                emitCodePoint(cp);
            }
            return p + 1;
        }

        case Mode::kAfterHigh:
            if (c == '\\') {
                mode_ = Mode::kAfterHighSlash;
                return p + 1;
            }
            high_ = 0;
            emit(kReplacement, 3);
            mode_ = Mode::kString;
            // The byte is not consumed, so kString sees it again; it may be the closing quote.
            return p;

        case Mode::kAfterHighSlash:
            if (c == 'u') {
                hex_ = 0;
                hexDigits_ = 0;
                mode_ = Mode::kHex;
                return p + 1;
            }
            // Some other escape: the high surrogate stays alone.
            high_ = 0;
            emit(kReplacement, 3);
            mode_ = Mode::kEscape;
            // The backslash is already consumed, so kEscape decodes this byte as the escape
            // letter.
            return p;

        case Mode::kUtf8: {
            // Adds one byte at a time and checks again until the character is complete or broken.
            // With E2 82 held, AC completes the character, while a quote yields two U+FFFD and
            // then closes the string.
            pending_[pendingLen_++] = c;
            const int len = utf8SequenceLength(pending_, pendingLen_);
            if (len < 0) return p + 1;
            if (len > 0) {
                emit(reinterpret_cast<const char*>(pending_), pendingLen_);
                pendingLen_ = 0;
                mode_ = Mode::kString;
                return p + 1;
            }
            // Every byte held is replaced (the lead and its continuation bytes,
            // which cannot start a character); this byte is read afresh.
            for (std::size_t i = 0; i + 1 < pendingLen_; ++i) emit(kReplacement, 3);
            pendingLen_ = 0;
            mode_ = Mode::kString;
            return p;
        }

        case Mode::kLiteral:
            if (c != static_cast<unsigned char>(*literal_)) {
                fail("invalid character " + describe(c) + " in literal " + literalName_ + " (expecting '" +
                     *literal_ + "')");
                return p;
            }
            // literal_ points into a string constant, so the position survives between chunks;
            // reaching its terminator means the whole word matched.
            if (*++literal_ == '\0') endValue();
            return p + 1;

        case Mode::kNumMinus:
            if (c == '0') {
                mode_ = Mode::kNumZero;
            } else if (isDigit(c)) {
                mode_ = Mode::kNumInt;
            } else {
                failAt(c, "in numeric literal");
                return p;
            }
            return p + 1;

        case Mode::kNumInt:
        case Mode::kNumFrac:
        case Mode::kNumExp:
            // One or more digits may follow here, but not after a leading zero: in [01] the zero
            // ends the number and the 1 is then rejected as a byte after an array element.
            if (isDigit(c)) {
                do ++p;
                while (p < end && isDigit(static_cast<unsigned char>(*p)));
                return p;
            }
            [[fallthrough]];
        case Mode::kNumZero:
            // A point is allowed only after the integer part. In 1.2.3 the second one ends the
            // number, and kAfterValue rejects it.
            if (c == '.' && (mode_ == Mode::kNumZero || mode_ == Mode::kNumInt)) {
                mode_ = Mode::kNumDot;
                return p + 1;
            }
            if ((c == 'e' || c == 'E') && mode_ != Mode::kNumExp) {
                mode_ = Mode::kNumExpMark;
                return p + 1;
            }
            // The number ended before this byte (numbers only occur inside a container).
            endValue();
            return p;

        case Mode::kNumDot:
            // At least one digit must follow the point, so 1. and 1.e5 fail; the exponent below
            // has the same rule, with or without a sign.
            if (!isDigit(c)) {
                failAt(c, "after decimal point in numeric literal");
                return p;
            }
            mode_ = Mode::kNumFrac;
            return p + 1;

        case Mode::kNumExpMark:
            if (c == '+' || c == '-') {
                mode_ = Mode::kNumExpSign;
                return p + 1;
            }
            [[fallthrough]];
        case Mode::kNumExpSign:
            if (!isDigit(c)) {
                failAt(c, "in exponent of numeric literal");
                return p;
            }
            mode_ = Mode::kNumExp;
            return p + 1;

        case Mode::kDone:
        case Mode::kFailed:
            return end;
    }
    return end;
}

}  // namespace scribrel::json
