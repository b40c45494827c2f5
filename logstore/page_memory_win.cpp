// SPDX-License-Identifier: GPL-3.0-or-later
#include "logstore/page_memory.h"

#include <windows.h>

#include <new>

namespace brevikon::pages {

std::size_t Size() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

// Committed memory is charged against the commit limit at once but, as on
// Linux, a page gets physical memory only when it is first touched.
void* Reserve(std::size_t bytes) {
    void* base = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base) throw std::bad_alloc();
    return base;
}

void Release(void* base, std::size_t bytes) noexcept {
    (void)bytes;  // MEM_RELEASE takes the whole region and wants a size of 0.
    ::VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace brevikon::pages
