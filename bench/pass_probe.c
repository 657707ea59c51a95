/* SPDX-License-Identifier: MIT
 *
 * An LD_PRELOAD probe for measuring the daemon (or any program that polls the
 * sensor files) from the outside, without changing it:
 *
 * - a pass is marked each time the program opens a path ending in
 *   $TAVO_PROBE_MARK (the x axis file, opened once per pass), and each time
 *   it preads the descriptor such an open gave (a sysfs file held open from
 *   start-up and read once per pass; there the start-up open is mark 1);
 * - heap allocations (malloc, calloc, realloc, the aligned forms) are counted;
 * - at mark $TAVO_PROBE_STARTUP_MARK (1 unless set: on regular files 2 is the
 *   first pass, 1 the open at start-up) it notes the wall time since
 *   $TAVO_PROBE_EXEC_NS (set by
 *   exec_stamp just before exec), the CPU time the process itself used since
 *   then, and the wall time spent inside child processes (posix_spawn* to
 *   the waitpid or waitid that reaps them); children inherit LD_PRELOAD but
 *   never reach a mark;
 * - between mark $TAVO_PROBE_FROM and mark $TAVO_PROBE_TO it counts the
 *   allocations, writes one report line to $TAVO_PROBE_REPORT and, with
 *   $TAVO_PROBE_EXIT set, ends the process with status 0: a pass limit for a
 *   daemon that has none;
 * - with $TAVO_PROBE_SENDS set it appends, after each sendmsg, the time of the
 *   latest mark and the time now (CLOCK_REALTIME, nanoseconds) to that file.
 *
 * The probe makes no system call in a pass except at the marks named above.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static const char* mark_suffix;
static size_t mark_length;
static long from_mark = -1;
static long startup_mark = 1; /* where start-up ends: the first pass's mark */
static long to_mark = -1;
static int exit_at_end;
static const char* report_path;
static const char* sends_path;
static int64_t exec_ns;
static int64_t exec_cpu_ns; /* what exec_stamp itself used, counted in the same process */

static unsigned long marks;
static unsigned long allocations;
static unsigned long allocations_at_from;
static int64_t child_ns;        /* wall time inside children before the start-up mark */
static int64_t startup_wall_ns; /* exec to first mark, children included */
static int64_t startup_cpu_ns;  /* CPU time of this process at the first mark */
static int64_t last_mark_realtime;

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_pread64)(int, void*, size_t, off_t);
static int (*real_close)(int);
static ssize_t (*real_sendmsg)(int, const struct msghdr*, int);
static int (*real_posix_spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                               char* const[], char* const[]);
static int (*real_posix_spawnp)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                                char* const[], char* const[]);
static pid_t (*real_waitpid)(pid_t, int*, int);
static int (*real_waitid)(idtype_t, id_t, siginfo_t*, int);

/* One child at a time, as the daemon runs them. */
static pid_t running_child = -1;
static int64_t child_started_ns;

static int64_t now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static long env_long(const char* name, long fallback) {
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : fallback;
}

__attribute__((constructor)) static void probe_init(void) {
    real_open = dlsym(RTLD_NEXT, "open");
    real_open64 = dlsym(RTLD_NEXT, "open64");
    real_openat = dlsym(RTLD_NEXT, "openat");
    real_openat64 = dlsym(RTLD_NEXT, "openat64");
    real_pread = dlsym(RTLD_NEXT, "pread");
    real_pread64 = dlsym(RTLD_NEXT, "pread64");
    real_close = dlsym(RTLD_NEXT, "close");
    real_sendmsg = dlsym(RTLD_NEXT, "sendmsg");
    real_posix_spawn = dlsym(RTLD_NEXT, "posix_spawn");
    real_posix_spawnp = dlsym(RTLD_NEXT, "posix_spawnp");
    real_waitpid = dlsym(RTLD_NEXT, "waitpid");
    real_waitid = dlsym(RTLD_NEXT, "waitid");
    mark_suffix = getenv("TAVO_PROBE_MARK");
    mark_length = mark_suffix != NULL ? strlen(mark_suffix) : 0;
    from_mark = env_long("TAVO_PROBE_FROM", -1);
    startup_mark = env_long("TAVO_PROBE_STARTUP_MARK", 1);
    to_mark = env_long("TAVO_PROBE_TO", -1);
    exit_at_end = getenv("TAVO_PROBE_EXIT") != NULL;
    report_path = getenv("TAVO_PROBE_REPORT");
    sends_path = getenv("TAVO_PROBE_SENDS");
    exec_ns = env_long("TAVO_PROBE_EXEC_NS", 0);
    exec_cpu_ns = env_long("TAVO_PROBE_EXEC_CPU_NS", 0);
}

static void append_line(const char* path, const char* line) {
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, strlen(line));
        (void)ignored;
        close(fd);
    }
}

static void on_mark(void) {
    ++marks;
    last_mark_realtime = now_ns(CLOCK_REALTIME);
    if ((long)marks == startup_mark) {
        startup_wall_ns = now_ns(CLOCK_MONOTONIC) - exec_ns;
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        startup_cpu_ns = ((int64_t)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000 +
                         ((int64_t)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000 - exec_cpu_ns;
    }
    if ((long)marks == from_mark) {
        allocations_at_from = allocations;
    }
    if ((long)marks == to_mark) {
        char line[512];
        snprintf(line, sizeof line,
                 "passes=%ld allocations=%lu startup_wall_ns=%lld startup_child_ns=%lld startup_cpu_ns=%lld\n",
                 to_mark - from_mark, allocations - allocations_at_from, (long long)startup_wall_ns,
                 (long long)child_ns, (long long)startup_cpu_ns);
        if (report_path != NULL) {
            append_line(report_path, line);
        }
        if (exit_at_end) {
            _exit(0);
        }
    }
}

/* The descriptor the last open of the marked path gave. */
static int marked_fd = -1;

/* Compares by hand rather than with strlen and memcmp: the probe's own cost
 * per pass must stay inside this object, where the instruction count can
 * take it out. */
static int is_marked_path(const char* path) {
    if (mark_length == 0 || path == NULL) {
        return 0;
    }
    size_t length = 0;
    while (path[length] != '\0') {
        ++length;
    }
    if (length < mark_length) {
        return 0;
    }
    for (size_t i = 0; i < mark_length; ++i) {
        if (path[length - mark_length + i] != mark_suffix[i]) {
            return 0;
        }
    }
    return 1;
}

static int opened(int marked, int fd) {
    if (marked && fd >= 0) {
        marked_fd = fd;
    } else if (fd == marked_fd) {
        marked_fd = -1;
    }
    return fd;
}

#define OPEN_WRAPPER(name, real, ...)                                                                                  \
    {                                                                                                                  \
        mode_t mode = 0;                                                                                               \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                                              \
            va_list args;                                                                                              \
            va_start(args, flags);                                                                                     \
            mode = va_arg(args, mode_t);                                                                               \
            va_end(args);                                                                                              \
        }                                                                                                              \
        const int marked = is_marked_path(path);                                                                       \
        if (marked) {                                                                                                  \
            on_mark();                                                                                                 \
        }                                                                                                              \
        return opened(marked, real(__VA_ARGS__, flags, mode));                                                         \
    }

int open(const char* path, int flags, ...) OPEN_WRAPPER(open, real_open, path)
int open64(const char* path, int flags, ...) OPEN_WRAPPER(open64, real_open64, path)
int openat(int dir, const char* path, int flags, ...) OPEN_WRAPPER(openat, real_openat, dir, path)
int openat64(int dir, const char* path, int flags, ...) OPEN_WRAPPER(openat64, real_openat64, dir, path)

/* A held descriptor is read in place of an open. */
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (fd == marked_fd) {
        on_mark();
    }
    return real_pread(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
    if (fd == marked_fd) {
        on_mark();
    }
    return real_pread64(fd, buffer, size, offset);
}

int close(int fd) {
    if (fd == marked_fd) {
        marked_fd = -1;
    }
    return real_close(fd);
}

void* malloc(size_t size) {
    ++allocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    ++allocations;
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == NULL) {
        return 12; /* ENOMEM */
    }
    *result = pointer;
    return 0;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    const ssize_t sent = real_sendmsg(fd, message, flags);
    if (sends_path != NULL) {
        char line[64];
        snprintf(line, sizeof line, "%lld %lld\n", (long long)last_mark_realtime,
                 (long long)now_ns(CLOCK_REALTIME));
        append_line(sends_path, line);
    }
    return sent;
}

static void child_started(const pid_t* pid, int result, int64_t started_ns) {
    if (result == 0 && pid != NULL && (long)marks < startup_mark) {
        running_child = *pid;
        child_started_ns = started_ns;
    }
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    const int64_t before = now_ns(CLOCK_MONOTONIC);
    const int result = real_posix_spawn(pid, path, actions, attributes, argv, envp);
    child_started(pid, result, before);
    return result;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    const int64_t before = now_ns(CLOCK_MONOTONIC);
    const int result = real_posix_spawnp(pid, file, actions, attributes, argv, envp);
    child_started(pid, result, before);
    return result;
}

static void child_reaped(pid_t pid) {
    if (pid > 0 && pid == running_child) {
        child_ns += now_ns(CLOCK_MONOTONIC) - child_started_ns;
        running_child = -1;
    }
}

pid_t waitpid(pid_t pid, int* status, int options) {
    const pid_t result = real_waitpid(pid, status, options);
    child_reaped(result);
    return result;
}

/* The daemon reaps through a pidfd; a WNOHANG look at a running child
 * leaves si_pid 0. */
int waitid(idtype_t idtype, id_t id, siginfo_t* info, int options) {
    const int result = real_waitid(idtype, id, info, options);
    if (result == 0 && info != NULL) {
        child_reaped(info->si_pid);
    }
    return result;
}
