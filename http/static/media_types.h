// Media types by file-name extension: the system's /etc/mime.types laid over
// a built-in table of the common web types, so that a machine without that
// file still answers right.
//
// Every text/* type that names no charset gets "; charset=utf-8": the front
// end's text files are UTF-8, and a browser that guesses otherwise garbles
// them. Other types (application/json, image/svg+xml, ...) carry no charset
// parameter, as their registrations define none or make it useless.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::http {

class MediaTypes {
public:
    // The built-in table alone.
    MediaTypes();
    // The entries point into the table's own text: moved, never copied.
    MediaTypes(MediaTypes&&) = default;
    MediaTypes& operator=(MediaTypes&&) = default;
    MediaTypes(const MediaTypes&) = delete;
    MediaTypes& operator=(const MediaTypes&) = delete;
    // Adds the entries of a mime.types file ("type ext ext ..." lines, '#'
    // comments), each replacing what was there; a missing file adds nothing.
    void load(const std::string& path);
    // The type for ext (with its leading dot, ".html"), or "" when unknown.
    // An exact match wins; otherwise the extension is compared without
    // regard to ASCII case. The text lives as long as the table.
    std::string_view byExtension(std::string_view ext) const;

private:
    // An extension without its dot, and its type; both views into text_ or
    // the built-in table. Kept sorted by ext, one entry per ext, so that the
    // system's 1,500 or so entries take a few dozen bytes each instead of
    // several heap nodes and strings.
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    // Adds a type for the extensions that follow it; type must already be
    // in stable storage.
    void add(std::string_view type, const std::vector<std::string_view>& exts);
    // Sorts what add appended, later entries replacing earlier ones.
    void index();
    std::string_view keep(std::string text);
    std::string_view typeFor(std::string_view type);

    std::deque<std::string> text_;  // a deque: its strings never move
    std::vector<Entry> exact_;
    std::vector<Entry> lower_;
};

// The process's table (built-in plus /etc/mime.types), read once on first use.
// Reads a file the first time: call it from the blocking pool.
const MediaTypes& systemMediaTypes();
// The same table once systemMediaTypes() has built it, else nullptr; never
// touches the disk.
const MediaTypes* loadedMediaTypes();

// The extension of the last element of a slash-separated path: from its last
// "." on ("a/b.tar.gz" -> ".gz", "a.d/b" -> "", ".bashrc" -> ".bashrc").
std::string_view extensionOf(std::string_view path);

}  // namespace scribrel::http
