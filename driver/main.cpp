/*
 * Entry point: two set-up calls run first, then RunWideMain passes the arguments to wmain and
 * returns its exit code.
 */
#include "common/platform.h"
#include "driver/wmain.h"

int main(int argc, char** argv) {
  EndSavesCleanlyOnSignals();
  KeepLargeBlocksForReuse();
  return RunWideMain(argc, argv, wmain);
}
