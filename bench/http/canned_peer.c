/* The cheapest server a benchmark of the health probe can be set against:
 * it parses nothing and answers every read of a connection with one fixed
 * answer, the same bytes scribreld sends for GET /api/health (its 16-byte
 * body, the cross-origin fields, a Date of the same length). One thread per
 * core the process may use, each kept to its core with its own epoll set;
 * the first thread accepts and hands the connections round in turn, as
 * scribreld's engine does. Level-triggered, non-blocking sockets, TCP_NODELAY.
 *
 *   cc -O2 -pthread -o canned_peer bench/http/canned_peer.c
 *   taskset -c 0-1 ./canned_peer PORT        (listens on 127.0.0.1:PORT)
 *   taskset -c 0-1 ./canned_peer --port PORT (the same, as scribreld is called)
 *
 * It runs until killed. A request that arrives in two reads is answered twice,
 * and two pipelined requests in one read once: wrk, one request at a time per
 * connection, never sends either. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kAnswer[] =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Type: application/json\r\n"
    "Date: Mon, 21 Dec 2026 04:26:16 GMT\r\n"
    "Content-Length: 16\r\n"
    "\r\n"
    "{\"status\":\"ok\"}\n";

enum { kMaxThreads = 256, kEvents = 256 };

struct Loop {
    int epoll;
    int core;
    int listener; /* -1 except on the first loop */
};

static struct Loop loops[kMaxThreads];
static int threads;
static int next_loop;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void take_connections(int listener) {
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; /* EAGAIN: the queue is empty; anything else: try again at the next event */
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        struct epoll_event ev = {.events = EPOLLIN, .data.fd = fd};
        if (epoll_ctl(loops[next_loop].epoll, EPOLL_CTL_ADD, fd, &ev) < 0) close(fd);
        next_loop = (next_loop + 1) % threads;
    }
}

static void* run(void* arg) {
    struct Loop* loop = arg;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(loop->core, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    struct epoll_event events[kEvents];
    char buffer[4096];
    for (;;) {
        int n = epoll_wait(loop->epoll, events, kEvents, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("epoll_wait");
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == loop->listener) {
                take_connections(fd);
                continue;
            }
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                /* The answer is far below the socket's buffer: it goes whole. */
                if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof kAnswer - 1)) continue;
            } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            close(fd); /* closing takes it out of the epoll set */
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    const char* port = argc == 2 ? argv[1] : argc == 3 && strcmp(argv[1], "--port") == 0 ? argv[2] : NULL;
    if (!port) {
        fprintf(stderr, "usage: %s [--port] PORT\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) < 0) fail("sched_getaffinity");
    for (int c = 0; c < CPU_SETSIZE && threads < kMaxThreads; ++c) {
        if (!CPU_ISSET(c, &allowed)) continue;
        loops[threads].core = c;
        loops[threads].listener = -1;
        loops[threads].epoll = epoll_create1(EPOLL_CLOEXEC);
        if (loops[threads].epoll < 0) fail("epoll_create1");
        ++threads;
    }

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&addr, sizeof addr) < 0) fail("bind");
    if (listen(listener, SOMAXCONN) < 0) fail("listen");
    loops[0].listener = listener;
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
    if (epoll_ctl(loops[0].epoll, EPOLL_CTL_ADD, listener, &ev) < 0) fail("epoll_ctl");

    pthread_t ids[kMaxThreads];
    for (int i = 1; i < threads; ++i)
        if (pthread_create(&ids[i], NULL, run, &loops[i]) != 0) fail("pthread_create");
    run(&loops[0]);
    return 0;
}
