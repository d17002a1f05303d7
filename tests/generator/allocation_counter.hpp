#pragma once
#include <cstdint>

// Number of calls of the global operator new so far (replaced in
// allocation_counter.cpp, a unit of its own so that no caller inlines it).
uint64_t allocation_count();
