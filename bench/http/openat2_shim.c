/* For bench/http/instructions.sh under valgrind 3.19, which does not know
 * openat2 (it answers ENOSYS, and every read the caches could answer goes to
 * the blocking pool instead): preloaded into the server, it makes openat2 an
 * openat with the same flags. The resolve flags are dropped, so a lookup
 * that would have to wait waits; in the benchmark everything is cached. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

long syscall(long n, ...) {
    va_list ap;
    va_start(ap, n);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    if (n == SYS_openat2) {
        const struct open_how* how = (const struct open_how*)a[2];
        return openat((int)a[0], (const char*)a[1], (int)how->flags);
    }
    static long (*real)(long, ...);
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(n, a[0], a[1], a[2], a[3], a[4], a[5]);
}
