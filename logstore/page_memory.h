// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace brevikon::pages {

// The system's page size.
std::size_t Size();

// Reserves `bytes` (a multiple of Size()) of zeroed, writable memory whose pages
// are taken from the system only as they are first written. Throws
// std::bad_alloc when the system refuses.
void* Reserve(std::size_t bytes);

// Hands back, whole, memory that Reserve gave.
void Release(void* base, std::size_t bytes) noexcept;

}  // namespace brevikon::pages
