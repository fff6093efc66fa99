// The worker threads hand an exception thrown in any chunk (memory that runs out in a worker) back to
// the caller of ParallelFor, after every worker has let go of the job, and stay usable afterwards.
// When the system cannot start every thread wanted, the pool works with those that started.
#include "enginelib/worker_threads.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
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

// Threads that cannot all start. A pool whose start failed part way once hung for ever (its
// conditions were destroyed under the workers that waited on them), so each case runs in a child
// process that is killed when it has not ended in time.
struct StartFailure {
  const char* name;
  int startable;     // threads the system gives before it refuses one
  bool outOfMemory;  // refused with std::bad_alloc, else with std::system_error (EAGAIN, as pthread_create)
};

// What the child found (its exit code).
enum ChildOutcome { kSound = 0, kWrongCount, kChunkMissed, kFailureLost, kThrew, kHung = -1 };

ChildOutcome OutcomeInChild(const StartFailure& c) {
  int started = 0;
  WorkerThreads threads(8, [&](std::function<void()> body) {
    if (started == c.startable) {
      if (c.outOfMemory) throw std::bad_alloc();
      throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    ++started;
    return quilmo_engine::StartThread(std::move(body));
  });
  if (threads.Count() != c.startable + 1) return kWrongCount;
  std::vector<std::atomic<int>> hits(1000);
  threads.ParallelFor(1000, 7, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) hits[i].fetch_add(1);
  });
  for (const auto& hit : hits)
    if (hit.load() != 1) return kChunkMissed;
  try {
    threads.ParallelFor(100, 1, [](int64_t first, int64_t last) {
      if (first <= 50 && 50 < last) throw std::runtime_error("chunk");
    });
    return kFailureLost;
  } catch (const std::runtime_error&) {
  }
  return kSound;  // the pool is destroyed on the way out, before the child ends
}

int RunInChild(const StartFailure& c) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Nothing may leave the child but its exit code: it must not go on with the tests.
    int outcome = kThrew;
    try {
      outcome = OutcomeInChild(c);
    } catch (...) {
    }
    _exit(outcome);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class WorkerStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(WorkerStartFailure, PoolRunsWithTheThreadsThatStarted) {
  EXPECT_EQ(RunInChild(GetParam()), kSound) << "1: wrong count, 2: a chunk not run once, 3: exception lost, "
                                               "4: the pool threw, -1: no end within 30 s, above 128: a signal";
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerStartFailure,
                         ::testing::Values(StartFailure{"None", 0, false}, StartFailure{"OneOfSeven", 1, false},
                                           StartFailure{"FiveOfSeven", 5, false},
                                           StartFailure{"ThreeThenNoMemory", 3, true},
                                           StartFailure{"AllSeven", 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
