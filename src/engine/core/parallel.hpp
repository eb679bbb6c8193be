#pragma once
// Data-parallel loops on the process-wide oneTBB pool. Work is cut into fixed chunks of the
// given size, and results are written by index so they come out in input order.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cstddef>
#include <vector>

namespace dupliscope {

// Calls body(begin, end) for consecutive index ranges of at most `chunk` elements, in parallel.
template <class Body>
void parallel_chunks(size_t count, size_t chunk, Body&& body) {
    if (count == 0) return;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, chunk == 0 ? 1 : chunk),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); },
                      tbb::simple_partitioner{});
}

// Maps each input to an output in parallel, chunk by chunk; output i belongs to input i.
template <class In, class Fn>
auto parallel_map(const std::vector<In>& inputs, size_t chunk, Fn&& fn) {
    using Out = decltype(fn(inputs.front()));
    std::vector<Out> out(inputs.size());
    parallel_chunks(inputs.size(), chunk, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) out[i] = fn(inputs[i]);
    });
    return out;
}

}  // namespace dupliscope
