#pragma once
// The engine's worker threads. Work is handed out as ranges of rows; every row is computed the same
// way whichever thread takes it, so results never depend on the number of threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quilmo_engine {

// Threads wanted: QUILMO_THREADS when it holds a positive number, else every core of the machine.
int ThreadCountFromEnvironment();

class WorkerThreads {
 public:
  explicit WorkerThreads(int threadCount);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  int Count() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls body(first, last) over [0, count) in chunks of `grain` items (the calling thread helps) and
  // returns when all chunks are done. When a chunk throws (memory that runs out in a worker), the
  // chunks not yet started are dropped and the first exception is thrown again here, after every
  // worker has let go of the job.
  void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

 private:
  void WorkerLoop();
  void RunChunks(const std::function<void(int64_t, int64_t)>& body, int64_t count, int64_t grain);
  void KeepFirstFailure(std::exception_ptr failure);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int64_t, int64_t)>* body_ = nullptr;
  int64_t count_ = 0;
  int64_t grain_ = 1;
  std::atomic<int64_t> next_{0};
  size_t finished_ = 0;
  std::exception_ptr failure_;  // the first exception of the current job
  uint64_t generation_ = 0;
  bool stop_ = false;
};

}  // namespace quilmo_engine
