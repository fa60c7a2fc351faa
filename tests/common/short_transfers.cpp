#include "common/short_transfers.h"

#include <cerrno>
#include <sys/syscall.h>
#include <sys/types.h>

extern "C" long syscall(long number, ...);

namespace {

// Plain values with atomic builtins: <atomic> would bring in <unistd.h>.
int g_fd = -1;
std::size_t g_piece = 0;
int g_calls = 0;

// Whether a call on `fd` is to be cut short; when so, `size` is cut to the piece, or the call
// is to fail as interrupted (true returned through `interrupt`).
bool cut(int fd, std::size_t& size, bool& interrupt) {
    if (fd < 0 || __atomic_load_n(&g_fd, __ATOMIC_SEQ_CST) != fd) return false;
    const int n = __atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST);
    interrupt = n % 2 == 1;
    const std::size_t piece = __atomic_load_n(&g_piece, __ATOMIC_SEQ_CST);
    if (size > piece) size = piece;
    return true;
}

} // namespace

extern "C" ssize_t read(int fd, void* data, size_t size) {
    bool interrupt = false;
    if (cut(fd, size, interrupt) && interrupt) {
        errno = EINTR;
        return -1;
    }
    return ssize_t(syscall(SYS_read, fd, data, size));
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    bool interrupt = false;
    if (cut(fd, size, interrupt) && interrupt) {
        errno = EINTR;
        return -1;
    }
    return ssize_t(syscall(SYS_write, fd, data, size));
}

extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
    bool interrupt = false;
    if (cut(fd, size, interrupt) && interrupt) {
        errno = EINTR;
        return -1;
    }
    return ssize_t(syscall(SYS_pread64, fd, data, size, offset));
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    return pread64(fd, data, size, offset);
}

namespace vt::test {

ShortTransfers::ShortTransfers(int fd, std::size_t piece) {
    __atomic_store_n(&g_piece, piece, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_calls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_fd, fd, __ATOMIC_SEQ_CST);
}

ShortTransfers::~ShortTransfers() {
    __atomic_store_n(&g_fd, -1, __ATOMIC_SEQ_CST);
}

int ShortTransfers::calls() const {
    return __atomic_load_n(&g_calls, __ATOMIC_SEQ_CST);
}

} // namespace vt::test
