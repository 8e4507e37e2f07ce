// Content codings for static files: whether a request's Accept-Encoding
// allows a gzip-coded answer (RFC 9110, section 12.5.3), and the entity-tag
// of such an answer.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "http/headers.h"

namespace scribrel::http {

// Whether the Accept-Encoding fields of h (every line of them, as one list)
// allow gzip: "gzip" or "x-gzip" with a weight above 0, or, when neither is
// named, "*" with a weight above 0. Codings compare without regard to case;
// a weight is "q=" and a number from 0 to 1 with at most three decimals. An
// element whose weight cannot be read allows nothing; a request without the
// field, or with an empty one, gets no coding.
bool acceptsGzip(const Headers& h);

// The strong entity-tag of the gzip file st describes, from its size and
// modification time: "<size>-<seconds>.<nanoseconds>-gzip" in hexadecimal.
std::string gzipEntityTag(const struct stat& st);

}  // namespace scribrel::http
