/*
 * Maps a method's text to its enum value by exact comparison, without keeping any state.
 */
#include "http/request.h"

namespace scribrel::http {

Method methodOf(std::string_view text) {
    // Choosing by length first leaves at most two comparisons; "PATCH", five long, goes straight
    // to default, and "GOT" fails both of its own.
    switch (text.size()) {
        case 3:
            if (text == "GET") return Method::kGet;
            if (text == "PUT") return Method::kPut;
            break;
        case 4:
            if (text == "HEAD") return Method::kHead;
            if (text == "POST") return Method::kPost;
            break;
        case 6:
            if (text == "DELETE") return Method::kDelete;
            break;
        case 7:
            if (text == "OPTIONS") return Method::kOptions;
            if (text == "CONNECT") return Method::kConnect;
            break;
        default:
            break;
    }
    return Method::kOther;
}

}  // namespace scribrel::http
