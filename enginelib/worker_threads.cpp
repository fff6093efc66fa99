#include "enginelib/worker_threads.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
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

pthread_t StartThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::generic_category(), "thread");
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
        (*run)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "thread");
  owned.release();  // the thread owns its body now
  return thread;
}

WorkerThreads::WorkerThreads(int threadCount, const ThreadStarter& start) {
  const int extra = std::max(threadCount, 1) - 1;
  // Room for every worker first: once one runs and waits on the conditions, no exception may leave
  // the constructor, since destroying the conditions under a waiting worker never returns.
  workers_.reserve(extra);
  for (int i = 0; i < extra; ++i) {
    try {
      workers_.push_back(start([this] { WorkerLoop(); }));  // within the reserved room
    } catch (...) {
      break;  // no more threads to be had: go on with those that run
    }
  }
}

WorkerThreads::~WorkerThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (pthread_t worker : workers_) pthread_join(worker, nullptr);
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
