// The static-file handler: answers every request with a file or a directory
// listing from under a root directory, with media types, conditional and
// range requests.
//
// The request's decoded path is cleaned as an absolute path and taken below
// root, so no request names anything outside it; symbolic links met on the
// way are followed wherever they point (placing them is the operator's
// choice). The root is looked up anew on every request: a missing one gives
// 404s. Every method is answered as GET is. All file-system work runs on the
// blocking pool.
#pragma once

#include <string>

#include "http/handler.h"

namespace scribrel::http {

Handler fileServer(std::string root);

}  // namespace scribrel::http
