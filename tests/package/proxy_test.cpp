// The nginx example in front of scribreld, on loopback: placeholders
// replaced by a throw-away certificate, a password file and free ports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// Replaces the one occurrence of from; the example changing shape fails here
// rather than testing something else.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    // ASSERT_* leaves only this function, so a failed replacement leaves text as it was and the
    // caller runs on; the test has to ask HasFatalFailure() after its last replacement.
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Searching from at + 1 catches a second occurrence even where it overlaps the first.
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
    text.replace(at, from.size(), to);
}

struct Reply {
    // Stays 0 when curl itself fails, which equals no status the test expects.
    int status = 0;
    std::string headers, body;
};

// curl against the proxy; TLS with the test's own certificate.
Reply curl(const std::string& curlPath, const TempDir& work, std::vector<std::string> args) {
    // Headers and body go to files, so that standard output holds nothing but the status code
    // written by -w. The file names are the same for each request: a reply has to be read before
    // the next call overwrites it. The 10 second limit lies below the 20 seconds given to run, so
    // curl can time out by itself and report why.
    std::vector<std::string> all = {
        "-sS", "--max-time",        "10", "--cacert",    work / "cert.pem", "-D", work / "reply-headers",
        "-o",  work / "reply-body", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    Finished f = run(curlPath, all, work.path(), std::chrono::seconds(20));
    Reply r;
    // Without --fail curl exits with 0 for a 401 too, so a non-zero status here means that the
    // exchange itself went wrong, for example in the TLS handshake.
    if (f.exitStatus != 0) {
        ADD_FAILURE() << "curl: " << f.err;
        return r;
    }
    r.status = std::stoi(f.out);
    r.headers = readFile(work / "reply-headers");
    r.body = readFile(work / "reply-body");
    return r;
}

TEST(ProxyExampleTest, AsksForCredentialsAndPassesAuthenticatedRequestsThrough) {
    std::string nginx = findProgram("nginx"), curlPath = findProgram("curl"),
                openssl = findProgram("openssl");
    if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
    if (curlPath.empty() || openssl.empty()) GTEST_SKIP() << "curl or openssl is not installed";

    ServerProcess server;
    TempDir work;
    // Self-signed, so the same file serves nginx as its certificate and curl as its --cacert. The
    // alternative name has to be localhost, the host in the URLs below, and -nodes leaves the key
    // unencrypted so that nginx starts without asking for a passphrase.
    Finished cert =
        run(openssl,
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
             "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
             work / "key.pem", "-out", work / "cert.pem"},
            work.path());
    ASSERT_EQ(cert.exitStatus, 0) << cert.err;
    // The password file as the example's comment makes it.
    Finished hash = run(openssl, {"passwd", "-6", "-salt", "scribrelsalt", "s3cret"}, work.path());
    ASSERT_EQ(hash.exitStatus, 0) << hash.err;
    writeFile(work / "htpasswd", "editor:" + hash.out);

    int https = freePort(), http = freePort();
    std::string site = readFile(std::string(SCRIBREL_SOURCE_DIR) + "/packaging/nginx-scribreld.conf");
    // The patterns hold the indentation and the line end, so each matches a whole listen line. The
    // IPv6 lines are removed because they would still bind the fixed ports 80 and 443.
    replaceOnce(site, "    listen 80;\n", "    listen 127.0.0.1:" + std::to_string(http) + ";\n");
    replaceOnce(site, "    listen [::]:80;\n", "");
    replaceOnce(site, "    listen 443 ssl;\n", "    listen 127.0.0.1:" + std::to_string(https) + " ssl;\n");
    replaceOnce(site, "    listen [::]:443 ssl;\n", "");
    replaceOnce(site, "/etc/ssl/certs/scribrel.example.org.pem", work / "cert.pem");
    replaceOnce(site, "/etc/ssl/private/scribrel.example.org.key", work / "key.pem");
    replaceOnce(site, "/etc/nginx/scribreld.htpasswd", work / "htpasswd");
    // The semicolon belongs to the pattern: an upstream address with a path after the port would
    // not match.
    replaceOnce(site, "http://127.0.0.1:8080;", "http://127.0.0.1:" + std::to_string(server.port()) + ";");
    // Stops before nginx is started on a half-replaced configuration.
    if (HasFatalFailure()) return;
    writeFile(work / "site.conf", site);
    // One process that stays in the foreground, everything it writes in the
    // scratch directory.
    const std::string& temp = work.path();
    writeFile(work / "nginx.conf",
              "daemon off;\nmaster_process off;\npid " + temp + "/nginx.pid;\nerror_log " + temp +
                  "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
                  "  access_log off;\n  client_body_temp_path " + temp + "/nginx-body;\n  proxy_temp_path " +
                  temp + "/nginx-proxy;\n  include " + temp + "/site.conf;\n}\n");
    // The -e option names the error log before the configuration is read, so that a complaint
    // about the configuration itself also lands in the file printed below.
    Process proxy(nginx, {"-e", work / "error.log", "-p", work.path(), "-c", work / "nginx.conf"},
                  work.path());
    bool up = false;
    // Tries for about five seconds, 500 times 10 ms. A plain TCP connection is enough to show that
    // nginx listens; no TLS is spoken here.
    for (int i = 0; i < 500 && !up; ++i) {
        try {
            Connection c("127.0.0.1", https);
            up = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(up) << proxy.err() << readFile(work / "error.log");

    const std::string base = "https://localhost:" + std::to_string(https);
    const std::string resolve = "localhost:" + std::to_string(https) + ":127.0.0.1";
    Reply anonymous = curl(curlPath, work, {"--resolve", resolve, base + "/api/health"});
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(anonymous.headers.find("WWW-Authenticate: Basic realm=\"Scribrel\""), std::string::npos)
        << anonymous.headers;
    Reply wrong = curl(curlPath, work, {"--resolve", resolve, "-u", "editor:guess", base + "/api/health"});
    EXPECT_EQ(wrong.status, 401);

    Reply health = curl(curlPath, work, {"--resolve", resolve, "-u", "editor:s3cret", base + "/api/health"});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n");
    EXPECT_NE(health.headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << health.headers;

    // A save through the proxy reaches the store; a read through it returns it.
    Reply put = curl(
        curlPath, work,
        {"--resolve", resolve, "-u", "editor:s3cret", "-X", "PUT", "-H", "Content-Type: application/json",
         "--data-binary", "{\"content\":\"# Behind nginx\"}", base + "/api/files/notes"});
    EXPECT_EQ(put.status, 200);
    // Read from the data directory rather than through the server: the document notes is the file
    // notes.md and holds the bare content, without the JSON around it.
    EXPECT_EQ(readFile(server.dir() / "data/notes.md"), "# Behind nginx");
    Reply get =
        curl(curlPath, work, {"--resolve", resolve, "-u", "editor:s3cret", base + "/api/files/notes"});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "{\"name\":\"notes\",\"content\":\"# Behind nginx\"}\n");

    // Plain HTTP only sends the browser on to HTTPS.
    Reply plain = curl(curlPath, work, {"http://127.0.0.1:" + std::to_string(http) + "/api/files"});
    EXPECT_EQ(plain.status, 301);
    EXPECT_NE(plain.headers.find("Location: https://127.0.0.1/api/files"), std::string::npos)
        << plain.headers;
}

}  // namespace
}  // namespace scribrel::testing
