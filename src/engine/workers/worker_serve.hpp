#pragma once
// The worker's side of a job: the loop that reads jobs from the program's socket, runs them under
// an address-space limit, and answers. Used only by the worker executable.
#include <cstdint>
#include <functional>

#include "engine/workers/job_messages.hpp"

namespace dupliscope::workers {

// What a running job may ask of the program.
class JobContext {
public:
    JobContext(int socket, uint64_t address_space_limit) : socket_(socket), limit_(address_space_limit) {}
    // Asks for `bytes` more than the job holds; on a grant this process's address-space limit
    // rises by as much. False: refused (the job should fail as out of memory).
    bool reserve(uint64_t bytes);
    // Tells the program the size of the picture the file declares, once known: the job may then
    // take the work that a picture of that size needs.
    void declare_picture(uint32_t width, uint32_t height);

private:
    int socket_;
    uint64_t limit_;
};

using JobHandler = std::function<JobResult(const Job&, JobContext&)>;

// Prepares this process for jobs: one malloc arena, large blocks given back when freed, and small
// default thread stacks, so that the address space a job is allowed is mostly memory it uses.
void prepare_worker_process();

// Serves jobs from `socket` until the program closes it; the exit status for main.
int serve_jobs(int socket, const JobHandler& handler);

}  // namespace dupliscope::workers
