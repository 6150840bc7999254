#include "app/utils/html/stack.h"

#include <exception>

#include "app/utils/html/stack_system.h"

namespace utils {
namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
};

void runJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        (*job->work)();
    } catch (...) {
        job->failure = std::current_exception();
    }
}

}  // namespace

void runOnLargeStack(size_t bytes, const std::function<void()>& work) {
    Job job{&work, nullptr};
    if (!runOnThread(bytes, &runJob, &job)) return work();
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace utils
