// SPDX-License-Identifier: GPL-3.0-or-later
#include "logstore/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace brevikon::pages {

// Takes private anonymous memory from the kernel by mmap and gives it back by munmap.
std::size_t Size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void* Reserve(std::size_t bytes) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so a null test would miss it.
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return mapped;
}

void Release(void* base, std::size_t bytes) noexcept { ::munmap(base, bytes); }

}  // namespace brevikon::pages
