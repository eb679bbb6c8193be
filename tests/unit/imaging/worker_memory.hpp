#pragma once
// The peak resident memory of this process together with its worker processes. A worker's own
// peak cannot be read after it is gone (and its rusage counts the memory of the process it was
// spawned from), so the workers' resident memory is sampled while the work runs.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/workers/worker_pool.hpp"

namespace dupliscope::testing {

inline long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kib = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

class WorkerMemoryWatch {
public:
    WorkerMemoryWatch()
        : sampler_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  long total = 0;
                  for (int pid : workers::outside_file_pool().worker_ids()) total += resident_kib(pid);
                  workers_peak_ = std::max(workers_peak_.load(), total);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}

    // In KiB: this process's peak and the most its workers held at once. Ends the workers.
    long peak_kib() {
        sampler_.request_stop();
        if (sampler_.joinable()) sampler_.join();
        workers::outside_file_pool().shut_down();  // reaped here, not left to whoever adopts them
        rusage self{};
        ::getrusage(RUSAGE_SELF, &self);
        return self.ru_maxrss + workers_peak_.load();
    }

private:
    std::atomic<long> workers_peak_{0};
    std::jthread sampler_;
};

}  // namespace dupliscope::testing
