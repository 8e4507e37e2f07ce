#include "http/request.h"

namespace scribrel::http {

Method methodOf(std::string_view text) {
    struct Name {
        std::string_view text;
        Method method;
    };
    static constexpr Name kNames[] = {
        {"GET", Method::kGet},         {"HEAD", Method::kHead},     {"POST", Method::kPost},
        {"PUT", Method::kPut},         {"DELETE", Method::kDelete}, {"OPTIONS", Method::kOptions},
        {"CONNECT", Method::kConnect},
    };
    for (const Name& n : kNames)
        if (n.text == text) return n.method;
    return Method::kOther;
}

}  // namespace scribrel::http
