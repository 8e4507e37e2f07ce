// Work split over the blocking pool: the caller and up to helpers() pool
// threads take numbered pieces until none is left. The caller waits only for
// pieces already taken, so a pool with every thread busy (a helper that
// starts late finds nothing to do) never holds it up for long or deadlocks.
#pragma once

#include <cstddef>
#include <functional>

namespace scribrel::search {

// The pool threads that join a piece of work: one fewer than the cores the
// process may use, at most three.
unsigned helpers();

// Calls piece(i) once for each i in [0, count), from the calling thread and
// the helpers, and returns when every call has returned.
void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& piece);

}  // namespace scribrel::search
