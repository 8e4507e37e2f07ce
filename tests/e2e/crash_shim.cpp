// Preloaded into scribreld by the crash tests: kills the process (SIGKILL, as
// kill -9 does) just before its Nth flush or rename, N from SCRIBREL_CRASH_AT,
// so that a save can be cut off between any two of its durable steps.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> steps{0};

void step() {
    static const long crashAt = [] {
        const char* v = std::getenv("SCRIBREL_CRASH_AT");
        return v ? std::atol(v) : 0L;
    }();
    if (crashAt > 0 && ++steps == crashAt) ::kill(::getpid(), SIGKILL);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    step();
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    step();
    static auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    step();
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    step();
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    step();
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}
}
