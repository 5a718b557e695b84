/* Preloaded into a program under test: stops it (SIGSTOP) as soon as its
   second connection to an X server's socket is made, before it sends a
   byte on it, so that a test can act at that point and continue it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

static int is_x_socket(const struct sockaddr *addr, socklen_t len)
{
    static const char dir[] = ".X11-unix/";
    const struct sockaddr_un *un = (const struct sockaddr_un *)addr;
    const size_t offset = offsetof(struct sockaddr_un, sun_path);
    return addr->sa_family == AF_UNIX && len > offset &&
           memmem(un->sun_path, len - offset, dir, sizeof dir - 1) != NULL;
}

int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real_connect)(int, const struct sockaddr *, socklen_t);
    static int connections;
    if (real_connect == NULL)
        real_connect = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
    const int result = real_connect(fd, addr, len);
    if (result == 0 && is_x_socket(addr, len) && ++connections == 2)
        raise(SIGSTOP);
    return result;
}
