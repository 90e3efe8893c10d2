// Spreading independent pieces of work over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tavrin {

// Calls fn(i) once for every i below n, on this thread and up to seven others
// when n is large enough to pay for them (`min_per_thread` pieces each). Returns
// when every call has returned; the first exception thrown is rethrown here,
// and the pieces not yet started are then left undone.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t min_per_thread = 64);

}  // namespace tavrin
