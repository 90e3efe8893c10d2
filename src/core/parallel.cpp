/*
 * Runs fn over the indices 0 to n-1 on this thread and up to seven helpers, which all claim chunks
 * of 16 indices from one shared atomic counter until it passes n. The first exception caught is
 * kept under a mutex and rethrown once every helper has been joined.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t min_per_thread) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // With 8 cores, n = 200 and min_per_thread = 64, this is min(8, 8, 3) = 3 threads.
    const std::size_t threads = std::min({cores, std::size_t{8}, n / std::max<std::size_t>(1, min_per_thread)});
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex first_lock;
    constexpr std::size_t kChunk = 16;  // pieces taken at a time: few atomics, even shares
    auto work = [&] {
        try {
            for (;;) {
                const std::size_t begin = next.fetch_add(kChunk);
                // The failure flag is read only when claiming a chunk, so chunks already under way
                // in other threads still finish.
                if (begin >= n || failed) return;
                const std::size_t end = std::min(n, begin + kChunk);
                for (std::size_t i = begin; i < end; ++i) fn(i);
            }
        } catch (...) {
            std::lock_guard lock(first_lock);
            if (!first) first = std::current_exception();
            failed = true;
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and this one do it all.
    }
    work();
    for (auto& t : helpers) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace tavrin
