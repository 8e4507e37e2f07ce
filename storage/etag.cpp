#include "storage/etag.h"

#include <cstdint>

// On x86-64 the library chooses at run time the widest vector code the
// processor has (AVX2 where there is one); its plain entry point hashed at
// less than half that speed here.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#define SCRIBREL_XXH3_64 XXH3_64bits_dispatch
#else
#include <xxhash.h>
#define SCRIBREL_XXH3_64 XXH3_64bits
#endif

namespace scribrel::storage {

std::string etagOf(std::string_view bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::uint64_t h = SCRIBREL_XXH3_64(bytes.data(), bytes.size());
    char tag[18];
    tag[0] = tag[17] = '"';
    for (int i = 16; i >= 1; --i, h >>= 4) tag[i] = kDigits[h & 0xf];
    return std::string(tag, sizeof tag);
}

}  // namespace scribrel::storage
