/*
 * Builds request headers from a table of Accept-Encoding lines and checks whether acceptsGzip
 * finds that gzip may be sent. The table covers weights, the star, unreadable weights and lists
 * split over several lines.
 */
#include "http/static/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scribrel::http {
namespace {

TEST(AcceptsGzipTest, WeightsAndTheStar) {
    // An entry that names gzip outranks the star in either order, and a zero weight refuses it:
    // "gzip;q=0, *" and "*, gzip;q=0" both give false.
    struct Case {
        std::vector<std::string> lines;  // the Accept-Encoding field lines
        bool gzip;
    } cases[] = {
        {{}, false},
        {{""}, false},
        {{"gzip"}, true},
        {{"GZip"}, true},
        {{"x-gzip"}, true},
        {{"deflate, gzip;q=0.5"}, true},
        {{"gzip ; Q=0.001"}, true},
        {{"gzip;q=1.000"}, true},
        {{" , ,gzip,"}, true},
        {{"gzip;q=0"}, false},
        {{"gzip;q=0.000"}, false},
        {{"*"}, true},
        {{"br, *;q=0.1"}, true},
        {{"*;q=0"}, false},
        {{"gzip;q=0, *"}, false},
        {{"*, gzip;q=0"}, false},
        {{"gzip, gzip;q=0"}, false},
        {{"identity"}, false},
        {{"deflate, br"}, false},
        {{"gzipx, xgzip"}, false},
        // A weight that cannot be read allows nothing.
        {{"gzip;q=1.5"}, false},
        {{"gzip;q=2"}, false},
        {{"gzip;q=1.001"}, false},
        {{"gzip;q=0.5555"}, false},
        {{"gzip;q="}, false},
        {{"gzip;q=abc"}, false},
        {{"gzip;q"}, false},
        // Other parameters are passed over.
        {{"gzip;level=9"}, true},
        // Every line counts, as one list.
        {{"deflate", "gzip"}, true},
        {{"*", "gzip;q=0"}, false},
    };
    for (const auto& c : cases) {
        Headers h;
        std::string ctx;
        // Each line is added as its own field, so a case with two lines shows that both are read.
        // The brackets in ctx keep the lines apart in a failure message.
        for (const auto& l : c.lines) {
            h.add("Accept-Encoding", l);
            ctx += "[" + l + "]";
        }
        h.add("Accept", "gzip");  // another field's words mean nothing
        EXPECT_EQ(acceptsGzip(h), c.gzip) << ctx;
    }
}

}  // namespace
}  // namespace scribrel::http
