#include "common/platform.h"
#include "driver/wmain.h"

int main(int argc, char** argv) {
  EndSavesCleanlyOnSignals();
  return RunWideMain(argc, argv, wmain);
}
