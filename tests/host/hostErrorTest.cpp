/*
 * Pins the translation of errno values to Windows and Winsock numbers: a table gives exact pairs,
 * and a sweep checks that raw values do not leak through. A last test checks that each thread has
 * its own last error and that the setters store the translated number.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include "hostError.h"

// Windows and Winsock numbers written from the platform's published error
// numbers, not from the host's constants.
struct ErrnoCase {
  int errnoValue;
  const char *name;
  DWORD windows;
  DWORD winsock;
};

// Several rows share a number, as EPERM and EACCES both give 5 and 10013, so the mapping cannot be
// reversed. Zero stays zero in both columns, which keeps success from turning into an error.
static const ErrnoCase errnoCases[] = {
    {0, "0", 0, 0},
    {EPERM, "EPERM", 5, 10013},
    {ENOENT, "ENOENT", 2, 10107},
    {EINTR, "EINTR", 995, 10004},
    {EIO, "EIO", 1117, 10107},
    {EBADF, "EBADF", 6, 10009},
    {EAGAIN, "EAGAIN", 232, 10035},
    {ENOMEM, "ENOMEM", 8, 10055},
    {EACCES, "EACCES", 5, 10013},
    {EFAULT, "EFAULT", 998, 10014},
    {EEXIST, "EEXIST", 80, 10048},
    {ENOTDIR, "ENOTDIR", 3, 10107},
    {EISDIR, "EISDIR", 5, 10107},
    {EINVAL, "EINVAL", 87, 10022},
    {EMFILE, "EMFILE", 4, 10024},
    {ENOSPC, "ENOSPC", 112, 10055},
    {ESPIPE, "ESPIPE", 132, 10107},
    {EROFS, "EROFS", 19, 10107},
    {EPIPE, "EPIPE", 109, 10058},
    {ENAMETOOLONG, "ENAMETOOLONG", 206, 10063},
    {ENOTEMPTY, "ENOTEMPTY", 145, 10066},
    {ENOTSOCK, "ENOTSOCK", 6, 10038},
    {EADDRINUSE, "EADDRINUSE", 183, 10048},
    {ECONNRESET, "ECONNRESET", 109, 10054},
    {ECONNREFUSED, "ECONNREFUSED", 55, 10061},
    {ETIMEDOUT, "ETIMEDOUT", 1460, 10060},
    {EHOSTUNREACH, "EHOSTUNREACH", 55, 10065},
    {EINPROGRESS, "EINPROGRESS", 170, 10036},
    {EALREADY, "EALREADY", 170, 10037},
    {ENOTCONN, "ENOTCONN", 233, 10057},
    {EISCONN, "EISCONN", 87, 10056},
    {EAFNOSUPPORT, "EAFNOSUPPORT", 50, 10047},
    {EMSGSIZE, "EMSGSIZE", 122, 10040},
    // No entry: the general failures.
    {EHWPOISON, "EHWPOISON", 31, 10107},
    {-1, "-1", 31, 10107},
};

TEST(HostError, ErrnoTable) {
  for (const ErrnoCase &c : errnoCases) {
    EXPECT_EQ(hostErrorFromErrno(c.errnoValue), c.windows) << c.name;
    EXPECT_EQ(hostWsaErrorFromErrno(c.errnoValue), c.winsock) << c.name;
  }
}

// No errno from 1 to 133 may come through as itself unless it is the mapped
// number by coincidence of the two numberings (ENOENT is 2 in both).
TEST(HostError, NoRawErrnoPassesThrough) {
  for (int e = 1; e <= 133; e++) {
    DWORD w = hostErrorFromErrno(e);
    EXPECT_NE(w, 0u) << e;
    if (w == (DWORD)e) {
      EXPECT_EQ(e, ENOENT);
    }
    DWORD s = hostWsaErrorFromErrno(e);
    // Winsock numbers start at 10000, above every errno tried here, so this bound alone shows that
    // the value was translated.
    EXPECT_GE(s, 10000u) << e;
  }
}

TEST(HostError, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts nonzero, so the 0 expected below must come from the new thread's own GetLastError.
  DWORD seen = 1;
  std::thread other([&] {
    seen = GetLastError();
    hostSetErrorFromErrno(ENOENT);
  });
  other.join();
  EXPECT_EQ(seen, 0u);
  // With one error slot for all threads this would be 2, from the other thread's ENOENT.
  EXPECT_EQ(GetLastError(), 5u);
  // On Linux EWOULDBLOCK equals EAGAIN, hence the table's 10035.
  hostSetWsaErrorFromErrno(EWOULDBLOCK);
  EXPECT_EQ(WSAGetLastError(), 10035);
}
