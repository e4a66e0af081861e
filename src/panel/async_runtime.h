#pragma once
// A small async runtime for the commands that wait on the network: tasks run on a few worker
// threads, and blocking work goes to a separate pool so that no worker (and never the main loop)
// waits on a socket. A task that needs blocking work hands it over with a continuation, which
// runs on a worker again once the job has ended.
#include <functional>
#include <optional>
#include <string>

namespace pb {

// Runs `task` on one of the runtime's workers. The runtime starts on first use and lives until
// the process ends.
void spawn_task(std::function<void()> task);

// Runs `job` on the pool for blocking jobs, then `then` on a worker with the job's result, or
// with the runtime's description of the failure when the job ended without a result.
template <typename T>
struct JobOutcome {
  std::optional<T> value;
  std::string failure;  // set when `value` is empty
};

void spawn_blocking_raw(std::function<void()> job);

template <typename T, typename Job, typename Then>
void spawn_blocking(Job job, Then then) {
  spawn_blocking_raw([job = std::move(job), then = std::move(then)]() mutable {
    JobOutcome<T> outcome;
    try {
      outcome.value.emplace(job());
    } catch (const std::exception& e) {
      outcome.failure = std::string("blocking job failed: ") + e.what();
    } catch (...) {
      outcome.failure = "blocking job failed";
    }
    spawn_task([then = std::move(then), outcome = std::move(outcome)]() mutable {
      then(std::move(outcome));
    });
  });
}

}  // namespace pb
