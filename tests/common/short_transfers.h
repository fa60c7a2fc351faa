#pragma once

// Short and interrupted transfers on demand. The test program that links short_transfers.cpp
// has its own read, write and pread in front of the C library's: on the one descriptor a
// ShortTransfers names, every other call fails with EINTR before moving a byte and the others
// move at most `piece` bytes, as a slow pipe, a signal or a network file system would make
// them. Every other descriptor goes straight to the system.
//
// Deliberately free of <unistd.h>: the file that defines those calls must not see the C
// library's declarations of them.

#include <cstddef>

namespace vt::test {

class ShortTransfers {
public:
    ShortTransfers(int fd, std::size_t piece);
    ~ShortTransfers();
    ShortTransfers(const ShortTransfers&) = delete;
    ShortTransfers& operator=(const ShortTransfers&) = delete;

    // Calls made on the descriptor so far, the interrupted ones included: proof that the
    // calls under test really came through here.
    int calls() const;
};

} // namespace vt::test
