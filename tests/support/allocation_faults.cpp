// The allocation hook of the engine's test build (tests/CMakeLists.txt links it into a copy of the
// engine with the linker's --wrap for malloc, calloc, realloc and operator new, so that every
// allocation the engine's own code makes passes through here).
//
// Inside an image call (enginelib/allocation_faults.h) each allocation gets the next number, from 1.
// QUILMO_FAIL_ALLOCATION=N makes allocation N fail: malloc, calloc and realloc return null, operator
// new throws std::bad_alloc (the nothrow forms return null). At exit the number of allocations
// counted is written to the file QUILMO_ALLOCATION_COUNT_FILE names, so that a test knows when a
// sweep has made every one of them fail.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t&);
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t&);
}

namespace {

std::atomic<int> gCallDepth{0};
std::atomic<long> gCounted{0};

long FailingNumber() {
  static const long number = [] {
    const char* text = std::getenv("QUILMO_FAIL_ALLOCATION");
    return text ? std::atol(text) : 0L;
  }();
  return number;
}

// Counts an allocation of an image call; true for the one that is to fail.
bool Fails() {
  if (gCallDepth.load(std::memory_order_relaxed) == 0) return false;
  return gCounted.fetch_add(1) + 1 == FailingNumber();
}

struct CountReport {
  ~CountReport() {
    const char* name = std::getenv("QUILMO_ALLOCATION_COUNT_FILE");
    if (!name) return;
    if (FILE* file = std::fopen(name, "w")) {
      std::fprintf(file, "%ld\n", gCounted.load());
      std::fclose(file);
    }
  }
} gReport;

}  // namespace

extern "C" {

void QuilmoAllocationFaultsEnter() { gCallDepth.fetch_add(1); }
void QuilmoAllocationFaultsLeave() { gCallDepth.fetch_sub(1); }

void* __wrap_malloc(size_t size) { return Fails() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) { return Fails() ? nullptr : __real_calloc(count, size); }
void* __wrap_realloc(void* block, size_t size) { return Fails() ? nullptr : __real_realloc(block, size); }
void* __wrap__Znwm(size_t size) {
  if (Fails()) throw std::bad_alloc();
  return __real__Znwm(size);
}
void* __wrap__Znam(size_t size) {
  if (Fails()) throw std::bad_alloc();
  return __real__Znam(size);
}
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return Fails() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return Fails() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

}  // extern "C"
