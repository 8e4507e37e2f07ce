// The preconditions a request on one document carries: its If-Match and
// If-None-Match fields, each of which may come in several lines that
// together form one list.
#pragma once

#include <string_view>

#include "http/headers.h"
#include "storage/condition.h"

namespace scribrel::handlers {

storage::Condition conditionOf(const http::Headers& headers);

// One field value (or several joined by commas).
storage::TagList parseTagList(std::string_view value);

}  // namespace scribrel::handlers
