#include "storage/etag.h"

#include <cstdint>

// On x86-64 the library chooses at run time the widest vector code the
// processor has (AVX2 where there is one); its plain entry point hashed at
// less than half that speed here.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#define SCRIBREL_XXH3_64 XXH3_64bits_dispatch
#define SCRIBREL_XXH3_64_UPDATE XXH3_64bits_update_dispatch
#else
#include <xxhash.h>
#define SCRIBREL_XXH3_64 XXH3_64bits
#define SCRIBREL_XXH3_64_UPDATE XXH3_64bits_update
#endif

#include <new>

namespace scribrel::storage {

namespace {

std::string tagOfHash(std::uint64_t h) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    char tag[18];
    tag[0] = tag[17] = '"';
    for (int i = 16; i >= 1; --i, h >>= 4) tag[i] = kDigits[h & 0xf];
    return std::string(tag, sizeof tag);
}

}  // namespace

std::string etagOf(std::string_view bytes) {
    return tagOfHash(SCRIBREL_XXH3_64(bytes.data(), bytes.size()));
}

EtagHasher::EtagHasher() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_64bits_reset(state_.get());
}

void EtagHasher::add(std::string_view bytes) {
    SCRIBREL_XXH3_64_UPDATE(state_.get(), bytes.data(), bytes.size());
}

std::string EtagHasher::tag() const {
    return tagOfHash(XXH3_64bits_digest(state_.get()));
}

void EtagHasher::Free::operator()(XXH3_state_s* s) const {
    XXH3_freeState(s);
}

}  // namespace scribrel::storage
