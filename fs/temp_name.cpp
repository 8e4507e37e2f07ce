/*
 * Makes and recognises names from the same length and alphabet constants, so the two functions
 * agree when either constant changes.
 */
#include "fs/temp_name.h"

#include <cstddef>
#include <random>

namespace scribrel::fs {
namespace {

constexpr std::size_t kRandomChars = 10;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string tempName(std::string_view prefix) {
    // One generator per thread, seeded on first use, needs no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(prefix);
    for (std::size_t i = 0; i < kRandomChars; ++i) s += kAlphabet[rng() % kAlphabet.size()];
    return s;
}

bool isTempName(std::string_view s, std::string_view prefix) {
    // The prefix check comes first, keeping substr within range.
    return s.size() == prefix.size() + kRandomChars && s.starts_with(prefix) &&
           s.substr(prefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace scribrel::fs
