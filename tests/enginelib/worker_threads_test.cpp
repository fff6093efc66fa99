// The worker threads hand an exception thrown in any chunk (memory that runs out in a worker) back to
// the caller of ParallelFor, after every worker has let go of the job, and stay usable afterwards.
#include "enginelib/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

using quilmo_engine::WorkerThreads;

TEST(WorkerThreads, ExceptionOfAnyChunkReachesTheCallerAndThePoolGoesOn) {
  WorkerThreads threads(4);
  for (int64_t failing : {0, 1, 37, 999}) {
    std::atomic<int64_t> started{0};
    EXPECT_THROW(threads.ParallelFor(1000, 1,
                                     [&](int64_t first, int64_t) {
                                       started.fetch_add(1);
                                       if (first == failing) throw std::bad_alloc();
                                     }),
                 std::bad_alloc)
        << "chunk " << failing;
    EXPECT_GE(started.load(), 1);

    // The next job runs every chunk once.
    std::vector<int> hits(1000, 0);
    threads.ParallelFor(1000, 3, [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) hits[i]++;
    });
    EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), 1000);
    EXPECT_EQ(*std::min_element(hits.begin(), hits.end()), 1);
  }
}

TEST(WorkerThreads, EveryChunkThrowingGivesOneException) {
  WorkerThreads threads(3);
  EXPECT_THROW(threads.ParallelFor(64, 1, [](int64_t, int64_t) { throw std::runtime_error("each"); }),
               std::runtime_error);
  int64_t sum = 0;
  threads.ParallelFor(10, 100, [&](int64_t first, int64_t last) { sum += last - first; });  // one chunk
  EXPECT_EQ(sum, 10);
}

}  // namespace
