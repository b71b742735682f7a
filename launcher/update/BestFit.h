// Picking a buffer to reuse out of a few kept ones.
#pragma once

#include <cstddef>

// Of the buffers in [first, last), the smallest whose size (by `sizeOf`) is
// at least `need`; when none is, the largest, to be grown, so the buffers
// kept never outnumber those that were in use at once. `last` when empty.
template <class It, class SizeOf>
It SmallestThatHolds(It first, It last, size_t need, SizeOf sizeOf) {
  It fit = last, largest = last;
  for (It it = first; it != last; ++it) {
    const size_t size = sizeOf(*it);
    if (size >= need && (fit == last || size < sizeOf(*fit))) fit = it;
    if (largest == last || size > sizeOf(*largest)) largest = it;
  }
  return fit != last ? fit : largest;
}
