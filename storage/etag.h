// The entity-tag of a document: a strong validator computed from its bytes
// alone (XXH3, 64 bits), so equal content always has an equal tag, whatever
// the file's times, and any change to the bytes, by whatever program, gives
// another one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct XXH3_state_s;

namespace scribrel::storage {

// The tag as it goes on the wire: a double quote, 16 lower-case hex digits,
// a double quote.
std::string etagOf(std::string_view bytes);

// The same tag for bytes given in consecutive pieces.
class EtagHasher {
public:
    EtagHasher();
    void add(std::string_view bytes);
    // The tag of everything added so far.
    std::string tag() const;

private:
    struct Free {
        void operator()(XXH3_state_s* s) const;
    };
    std::unique_ptr<XXH3_state_s, Free> state_;
};

}  // namespace scribrel::storage
