// The preconditions a request on one document carries: its If-Match and
// If-None-Match fields, each of which may come in several lines that
// together form one list.
#pragma once

#include "http/headers.h"
#include "storage/condition.h"

namespace scribrel::handlers {

storage::Condition conditionOf(const http::Headers& headers);

}  // namespace scribrel::handlers
