/*
 * Checks how sniffContentType() picks a media type from the leading bytes of some data. One table
 * pairs sample data with the expected type, from markup and byte order marks through media, font
 * and archive signatures to the fallback between plain text and binary. The other tests pin down
 * the limits: how many bytes are looked at, and what happens when the data stops inside a
 * signature.
 */
#include "http/static/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace scribrel::http {
namespace {

using namespace std::string_literals;

TEST(SniffTest, Signatures) {
    // The data is a std::string because many rows hold zero bytes, and the s suffix keeps them
    // where a plain literal would end at the first one. Some literals are split because a hex
    // escape takes in every hex digit that follows: in \x10AIFF the A would become part of the
    // number.
    struct Case {
        const char* what;
        std::string data;
        const char* type;
    } cases[] = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"html doctype", "<!DOCTYPE html><p>x", "text/html; charset=utf-8"},
        {"html after whitespace, lower case", " \t\r\n<html>", "text/html; charset=utf-8"},
        {"html tag then space", "<BODY class=x>", "text/html; charset=utf-8"},
        {"comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"tag name must end", "<bodyguard>", "text/plain; charset=utf-8"},
        {"tag cut off", "<html", "text/plain; charset=utf-8"},
        {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
        {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        {"gif87", "GIF87a...", "image/gif"},
        {"gif89", "GIF89a...", "image/gif"},
        {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"aiff",
         "FORM\x00\x00\x00\x10"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi",
         "RIFF\x00\x01\x00\x00"
         "AVI LIST"s,
         "video/avi"},
        {"wave", "RIFF\x00\x01\x00\x00WAVEfmt "s, "audio/wave"},
        {"mp4 major brand",
         "\x00\x00\x00\x18"
         "ftypmp42\x00\x00\x00\x00mp42isom"s,
         "video/mp4"},
        {"mp4 compatible brand",
         "\x00\x00\x00\x18"
         "ftypisom\x00\x00\x02\x00iso2mp41"s,
         "video/mp4"},
        {"ftyp without mp4 brand",
         "\x00\x00\x00\x18"
         "ftypqt  \x00\x00\x02\x00qt  qt  "s,
         "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
        {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
        {"otf", "OTTO\x00\x10"s, "font/otf"},
        {"ttc", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        {"wasm",
         "\x00"
         "asm\x01\x00\x00\x00"s,
         "application/wasm"},
        {"plain text", "# Notes\n\nSome *markdown*.\n", "text/plain; charset=utf-8"},
        {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich\t\x1B[0m\f", "text/plain; charset=utf-8"},
        {"binary byte", "abc\x01"s, "application/octet-stream"},
        {"zero byte", "abc\x00"s, "application/octet-stream"},
    };
    // Some rows depend on which check comes first. The UTF-16 samples hold a zero byte, which
    // alone would make them binary, so the byte order mark must be seen before that. An HTML tag
    // name needs a space or > after it, so <bodyguard> and the cut-off <html fall through to plain
    // text. In the ftyp rows the brand may stand at offset 8 or in the list from offset 16, where
    // mp41 is the second entry at offset 20. Matroska shares the first four bytes with WebM, so
    // only the name inside tells them apart.
    for (auto& c : cases) EXPECT_EQ(sniffContentType(c.data), c.type) << c.what;
}

TEST(SniffTest, OnlyTheFirst512BytesCount) {
    std::string text(512, 'a');
    // The zero byte stands at offset 512, just outside the window. In the next check it stands at
    // offset 511, the last one that counts, and turns the answer to binary.
    EXPECT_EQ(sniffContentType(text + '\x00'), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffContentType(std::string(511, 'a') + '\x00'), "application/octet-stream");
    // Leading whitespace past the window leaves no HTML to see.
    EXPECT_EQ(sniffContentType(std::string(600, ' ') + "<html>"), "text/plain; charset=utf-8");
}

TEST(SniffTest, TruncatedSignaturesDoNotReadPastTheEnd) {
    // Under the sanitizers these would catch a read beyond the data.
    for (std::string s : {"RIFF"s, "\x1A\x45\xDF\xA3\x42\x82"s, "\x1A\x45\xDF\xA3\x42\x82\x01"s,
                          "\x00\x00\x00\x0C"
                          "ftyp"s,
                          "\x00\x00\x01\x00"s,
                          "\x00\x00\x00\xFF"
                          "ftypabcd"s}) {
        // Tries each prefix from the empty one to the whole string. Some samples announce more
        // than they hold: the last one gives a box size of 255 but has 12 bytes. The type changes
        // with the length of the prefix, so the test asks only that there is one.
        for (size_t n = 0; n <= s.size(); ++n) EXPECT_FALSE(sniffContentType(s.substr(0, n)).empty());
    }
}

}  // namespace
}  // namespace scribrel::http
