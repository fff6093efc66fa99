#include "enginelib/worker_threads.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quilmo_engine {

int ThreadCountFromEnvironment() {
  if (const char* text = std::getenv("QUILMO_THREADS")) {
    const int wanted = std::atoi(text);
    if (wanted > 0) return std::min(wanted, 256);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(std::min(cores, 256u)) : 1;
}

WorkerThreads::WorkerThreads(int threadCount) {
  const int extra = std::max(threadCount, 1) - 1;
  workers_.reserve(extra);
  for (int i = 0; i < extra; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerThreads::~WorkerThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerThreads::RunChunks(const std::function<void(int64_t, int64_t)>& body, int64_t count, int64_t grain) {
  try {
    for (;;) {
      const int64_t first = next_.fetch_add(grain);
      if (first >= count) return;
      body(first, std::min(first + grain, count));
    }
  } catch (...) {
    KeepFirstFailure(std::current_exception());
  }
}

void WorkerThreads::KeepFirstFailure(std::exception_ptr failure) {
  next_.store(count_);  // no further chunk starts
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

// Every worker takes part in every job: it wakes, takes chunks until none is left, and reports back.
// The caller waits for all reports, so no worker can still hold a job's body when the next job starts.
void WorkerThreads::WorkerLoop() {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int64_t, int64_t)>* body;
    int64_t count, grain;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      body = body_;
      count = count_;
      grain = grain_;
    }
    RunChunks(*body, count, grain);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    done_.notify_all();
  }
}

void WorkerThreads::ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  if (workers_.empty() || count <= grain) {
    body(0, count);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    count_ = count;
    grain_ = grain;
    finished_ = 0;
    failure_ = nullptr;
    next_.store(0);
    ++generation_;
  }
  wake_.notify_all();
  RunChunks(body, count, grain);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == workers_.size(); });
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quilmo_engine
