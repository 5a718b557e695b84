// Loaded into velmo-gallery by LD_PRELOAD: the moment the program has opened
// VELMO_SWAP_PATH, the file VELMO_SWAP_WITH is renamed over that path, as a
// peer could do at any time. No peer outside the process can time a rename
// between the open and the read; here it falls between them every run.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

int open_then_swap(const char *symbol, const char *path, int flags, mode_t mode)
{
    using Open = int (*)(const char *, int, ...);
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
    const int fd = real(path, flags, mode);
    const char *target = getenv("VELMO_SWAP_PATH"), *decoy = getenv("VELMO_SWAP_WITH");
    if (fd >= 0 && target && decoy && strcmp(path, target) == 0)
        rename(decoy, target);  // once: the decoy is gone afterwards
    return fd;
}

mode_t mode_of(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_then_swap("open", path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_then_swap("open64", path, flags, mode);
}
