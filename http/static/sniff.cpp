/*
 * Guesses a media type from the leading bytes by trying signatures in a fixed order and returning
 * the first hit. sniffContentType cuts the input to kSniffLength, tries HTML and XML, then walks
 * the signature tables through firstMatch and masked, with separate parsers for MP4 and WebM,
 * whose marks have no fixed place. Data that matches nothing is called binary or plain text
 * according to its control bytes. The functions keep no state, and the results are views of string
 * literals.
 */
#include "http/static/sniff.h"

#include <cstdint>

namespace scribrel::http {

namespace {

using Byte = unsigned char;

// Vertical tab (0x0B) is not white space here; isBinaryByte counts it as binary.
bool isWhitespace(Byte c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool isBinaryByte(Byte c) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out, as text may hold
    // them. Bytes from 0x80 up are not binary either, so UTF-8 text passes.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

size_t skipWhitespace(std::string_view d) {
    size_t i = 0;
    while (i < d.size() && isWhitespace(static_cast<Byte>(d[i]))) ++i;
    return i;
}

// A pattern with a mask: byte i of the input, and-ed with mask[i], equals
// pattern[i]. An empty mask means every byte is compared whole.
bool masked(std::string_view d, std::string_view pattern, std::string_view mask = {}) {
    if (d.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        Byte m = mask.empty() ? 0xFF : static_cast<Byte>(mask[i]);
        // Only the input is masked, so a pattern must hold zero wherever its mask does, or it
        // could never match. A mask that is given must be as long as its pattern.
        if ((static_cast<Byte>(d[i]) & m) != static_cast<Byte>(pattern[i])) return false;
    }
    return true;
}

// An HTML tag name or comment opener, in any case, after optional leading
// whitespace and followed by a space or '>'.
bool htmlSignature(std::string_view d, std::string_view upper) {
    d.remove_prefix(skipWhitespace(d));
    // The extra byte is the terminator read after the loop.
    if (d.size() < upper.size() + 1) return false;
    for (size_t i = 0; i < upper.size(); ++i) {
        Byte c = static_cast<Byte>(d[i]);
        // Clearing bit 0x20 turns 'd' (0x64) into 'D' (0x44). Only letters may be treated so: '<'
        // (0x3C) would become 0x1C and never match.
        if (upper[i] >= 'A' && upper[i] <= 'Z') c &= 0xDF;
        if (c != static_cast<Byte>(upper[i])) return false;
    }
    Byte end = static_cast<Byte>(d[upper.size()]);
    // The terminator keeps "<B" from matching "<base>". It applies to "<!--" too, so "<!--x" is
    // not taken for HTML.
    return end == ' ' || end == '>';
}

// An ISO base media file ("ftyp" box) whose major or a compatible brand
// starts with "mp4".
bool mp4Signature(std::string_view d) {
    if (d.size() < 12) return false;
    // The box size is big-endian. Going through Byte first keeps a char above 0x7F from being
    // sign-extended into the higher bits.
    uint32_t boxSize = (uint32_t(Byte(d[0])) << 24) | (uint32_t(Byte(d[1])) << 16) |
                       (uint32_t(Byte(d[2])) << 8) | uint32_t(Byte(d[3]));
    // The whole box must lie in the data, which the caller has cut to 512 bytes. This also bounds
    // the brand loop below.
    if (d.size() < boxSize || boxSize % 4 != 0) return false;
    if (d.substr(4, 4) != "ftyp") return false;
    if (d.substr(8, 3) == "mp4") return true;
    // Bytes 12 to 15 are the minor version, so compatible brands start at 16, four bytes each: a
    // box of 24 bytes has them at 16 and 20.
    for (size_t at = 16; at + 3 <= boxSize; at += 4)
        if (d.substr(at, 3) == "mp4") return true;
    return false;
}

// An EBML header whose DocType element (0x42 0x82) says "webm".
bool webmSignature(std::string_view d) {
    if (!masked(d, "\x1A\x45\xDF\xA3")) return false;
    // Looks for the element's two-byte id only at offsets 4 to 37 instead of parsing the elements
    // before it.
    for (size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
        if (Byte(d[at]) != 0x42 || Byte(d[at + 1]) != 0x82) continue;
        at += 2;
        if (at >= d.size()) break;
        // The element's size is a variable-length integer: its length is one
        // more than the number of leading zero bits of its first byte.
        size_t sizeLength = 1;
        // A first byte of 0x84 has its top bit set and gives length 1; 0x40 has one leading zero
        // and gives 2. The count stops at 8.
        for (Byte mask = 0x80; sizeLength < 8 && !(Byte(d[at]) & mask); mask >>= 1) ++sizeLength;
        at += sizeLength;
        if (at + 4 > d.size()) break;
        while (at < d.size() && d[at] == '\0') ++at;
        // The first DocType found decides; no later one is looked for.
        return d.substr(at, 4) == "webm";
    }
    return false;
}

struct Signature {
    std::string_view pattern;
    std::string_view mask;  // empty: compare whole bytes
    std::string_view type;
};

using namespace std::string_view_literals;

// Names must be in upper case, since htmlSignature folds only the input. Their order does not
// matter: each gives the same type.
constexpr std::string_view kHtmlNames[] = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

// The byte-order marks have to be tried before the final scan for binary bytes, because UTF-16
// text usually contains zero bytes.
constexpr Signature kPlainSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
};

// The sv suffix takes the length from the literal itself; built from a plain pointer, a pattern
// would end at its first zero byte. In the RIFF entry the mask skips the four size bytes, which
// differ from file to file.
constexpr Signature kImageSignatures[] = {
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
};

// Some literals are split because a \x escape swallows every hexadecimal digit after it: the 'A'
// of "AIFF" would become part of the preceding byte.
constexpr Signature kMediaSignatures[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

constexpr Signature kOtherSignatures[] = {
    // Embedded OpenType: "LP" after 34 bytes of header.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     {},
     "application/wasm"},
};

template <size_t N>
std::string_view firstMatch(std::string_view d, const Signature (&table)[N]) {
    // Returns the first entry that fits, so the order within a table decides where two could
    // match. An empty view means none did.
    for (auto& s : table)
        if (masked(d, s.pattern, s.mask)) return s.type;
    return {};
}

}  // namespace

std::string_view sniffContentType(std::string_view d) {
    if (d.size() > kSniffLength) d = d.substr(0, kSniffLength);

    for (auto name : kHtmlNames)
        if (htmlSignature(d, name)) return "text/html; charset=utf-8";
    // Unlike the HTML names, "<?xml" is matched in its exact case. White space may precede both,
    // while the signatures below must start at the first byte.
    if (masked(d.substr(skipWhitespace(d)), "<?xml")) return "text/xml; charset=utf-8";

    if (auto t = firstMatch(d, kPlainSignatures); !t.empty()) return t;
    if (auto t = firstMatch(d, kImageSignatures); !t.empty()) return t;
    if (auto t = firstMatch(d, kMediaSignatures); !t.empty()) return t;
    if (mp4Signature(d)) return "video/mp4";
    if (webmSignature(d)) return "video/webm";
    if (auto t = firstMatch(d, kOtherSignatures); !t.empty()) return t;

    // Empty input matches no signature and has no binary byte, so it comes out as plain text.
    for (char c : d)
        if (isBinaryByte(static_cast<Byte>(c))) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace scribrel::http
