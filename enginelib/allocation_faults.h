#pragma once
// A hook of the test build of the engine (compiled with QUILMO_ALLOCATION_FAULTS, see
// tests/CMakeLists.txt): the allocations that the engine's own code makes during an image call can be
// counted and made to fail one at a time. In the library the program uses, the scope is empty.

#if defined(QUILMO_ALLOCATION_FAULTS)
extern "C" void QuilmoAllocationFaultsEnter();
extern "C" void QuilmoAllocationFaultsLeave();
#endif

namespace quilmo_engine {

// Marks the span of one image call (enhancement, decoding, encoding).
struct ImageCallScope {
#if defined(QUILMO_ALLOCATION_FAULTS)
  ImageCallScope() { QuilmoAllocationFaultsEnter(); }
  ~ImageCallScope() { QuilmoAllocationFaultsLeave(); }
  ImageCallScope(const ImageCallScope&) = delete;
  ImageCallScope& operator=(const ImageCallScope&) = delete;
#endif
};

}  // namespace quilmo_engine
