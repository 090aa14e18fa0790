// Loaded into a test process with LD_PRELOAD: flock fails the way file
// systems this machine has no copy of make it fail. MURMELO_FLOCK_FAULT says
// how:
//   nfs    EBADF for an exclusive hold on a descriptor not open for writing,
//          as NFS answers (it holds the file by a write lock on the server);
//          otherwise the real flock
//   nolck  ENOLCK for every call, as a file system without locks answers
// Unset, every call goes to the real flock.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int descriptor, int operation) noexcept {
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const char* mode = std::getenv("MURMELO_FLOCK_FAULT");
    if (mode && std::strcmp(mode, "nolck") == 0) {
        errno = ENOLCK;
        return -1;
    }
    if (mode && std::strcmp(mode, "nfs") == 0 && (operation & LOCK_EX)) {
        int flags = ::fcntl(descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(descriptor, operation);
}
