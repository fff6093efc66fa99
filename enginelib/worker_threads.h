#pragma once
// The engine's worker threads. Work is handed out as ranges of rows; every row is computed the same
// way whichever thread takes it, so results never depend on the number of threads.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace quilmo_engine {

// Threads wanted: QUILMO_THREADS when it holds a positive number, else every core of the machine.
int ThreadCountFromEnvironment();

// Starts a joinable thread that runs `body` and gives its handle; throws (std::system_error,
// std::bad_alloc) when the system gives no thread. The tests put in one that fails.
using ThreadStarter = std::function<pthread_t(std::function<void()> body)>;
// A worker's stack is small (kWorkerStackBytes; the per-row work needs little), so that the workers
// of a many-core machine leave the address space to the images: a process under an address-space
// limit would otherwise spend it on stacks of the default size (8 MiB each).
constexpr size_t kWorkerStackBytes = size_t{1} << 20;
pthread_t StartThread(std::function<void()> body);

class WorkerThreads {
 public:
  // Starts up to threadCount - 1 workers; the calling thread is the last one. When the system cannot
  // start them all (a process under an address-space limit has no room for their stacks), the pool
  // works with those that started, with the calling thread alone at worst. Throws only when it
  // cannot get the memory to hold the workers, before any has started.
  explicit WorkerThreads(int threadCount, const ThreadStarter& start = StartThread);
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

  std::vector<pthread_t> workers_;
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
