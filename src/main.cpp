#include <cstdio>
#include <unistd.h>

#include "app/startup.h"

int main(int argc, char** argv) {
  const int status = purrlo::app::run(argc, argv);
  // Worker and listener threads are detached and still running; leave without tearing down
  // the statics they may be using.
  std::fflush(nullptr);
  _exit(status);
}
