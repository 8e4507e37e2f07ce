// Opens <count> connections to 127.0.0.1:<port>, sends one keep-alive GET on
// each and reads its answer, then holds them all idle until standard input
// closes. Prints "ready <count>" when every answer is in.
//   scribrel_http_idle_clients <port> <count> [path]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <port> <count> [path]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int count = std::atoi(argv[2]);
    std::string path = argc > 3 ? argv[3] : "/api/health";
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            return 1;
        }
        if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            std::perror("send");
            return 1;
        }
        fds.push_back(fd);
    }
    for (int fd : fds) {
        // The answer is small: one read of its head is enough to know it came.
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        if (::poll(&p, 1, 10000) != 1 || ::recv(fd, buf, sizeof buf, 0) <= 0) {
            std::fprintf(stderr, "no answer\n");
            return 1;
        }
    }
    std::printf("ready %d\n", count);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    for (int fd : fds) ::close(fd);
    return 0;
}
