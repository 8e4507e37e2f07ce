// The static-file handler: answers every request with a file or a directory
// listing from under a root directory, with media types, conditional and
// range requests.
//
// The request's decoded path is cleaned as an absolute path and taken below
// root, so no request names anything outside it; symbolic links met on the
// way are followed wherever they point (placing them is the operator's
// choice). The root is looked up anew on every request: a missing one gives
// 404s. Every method is answered as GET is.
//
// File-system work that may wait for the disk runs on the blocking pool. A
// request for a regular file or a directory's index page (or a directory
// named without its slash) whose lookup the kernel can answer from its
// caches (and whose sniffed bytes are in the page cache) is answered on the
// calling thread instead, sparing two thread hops; openat2's RESOLVE_CACHED
// and preadv2's RWF_NOWAIT refuse, rather than wait, when the disk would be
// needed, and the request then goes to the pool. cachedFastPath = false sends
// every request to the pool.
#pragma once

#include <string>

#include "http/request_handler.h"

namespace scribrel::http {

RequestHandler fileServer(std::string root, bool cachedFastPath = true);

}  // namespace scribrel::http
