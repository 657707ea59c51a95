// SPDX-License-Identifier: MIT
// The steady pass's system calls made inline: a syscall instruction in
// tavo's own hot code, so that a pass after half a second of sleep touches
// no page of libc's wrappers, of the PLT or of errno. Each returns what the
// kernel returns: the result, or -errno (errno itself is left alone).
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tavo {

#if defined(__x86_64__) && defined(__LP64__)
/// A system call of up to five arguments, in registers as the kernel takes
/// them. Only x86-64, where it is tested; elsewhere libc's wrappers.
[[gnu::always_inline]] inline long system_call(long number, long a, long b, long c, long d, long e) {
    long result = 0;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return result;
}
#endif

/// pread(2) at `offset`: the bytes read, or -errno.
[[gnu::always_inline]] inline long pread_call(int fd, void* buffer, std::size_t size, off_t offset) {
#if defined(__x86_64__) && defined(__LP64__)
    return system_call(SYS_pread64, fd, reinterpret_cast<long>(buffer), static_cast<long>(size), offset, 0);
#else
    const ssize_t got = ::pread(fd, buffer, size, offset);
    return got < 0 ? -errno : got;
#endif
}

#if defined(__LP64__) && defined(SYS_ppoll)
/// ppoll(2) as the kernel has it: `timeout` (null: none) is counted from the
/// call and left as the time that remains, where libc's wrapper hands the
/// kernel a copy. The number of ready descriptors, or -errno. Only where
/// the kernel's timespec is libc's.
[[gnu::always_inline]] inline long ppoll_call(pollfd* fds, nfds_t count, timespec* timeout, const sigset_t* mask) {
#if defined(__x86_64__) && defined(__LP64__)
    return system_call(SYS_ppoll, reinterpret_cast<long>(fds), static_cast<long>(count),
                       reinterpret_cast<long>(timeout), reinterpret_cast<long>(mask), _NSIG / 8);
#else
    const long ready = ::syscall(SYS_ppoll, fds, count, timeout, mask, _NSIG / 8);
    return ready < 0 ? -errno : ready;
#endif
}
#endif

} // namespace tavo
