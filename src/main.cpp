#include <cstdio>
#include <unistd.h>

#include "app/startup.h"

int main() {
  const int status = purrlo::app::run();
  // Worker and listener threads are detached and still running; leave without tearing down
  // the statics they may be using.
  std::fflush(nullptr);
  _exit(status);
}
