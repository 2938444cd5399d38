#pragma once

#include <span>
#include <string_view>

#include "host/command_table.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::host {

class WorkerPool;

// Reads a call's arguments in the row's order; the first missing, null or mistyped required
// argument rejects the call with a message naming the command and the key. Extra keys are ignored.
util::Result<Arguments> read_arguments(const CommandRow& command, std::string_view args_json);

// Routes the pages' calls to the command table. Calls arrive on the event-loop thread.
class Dispatcher {
 public:
  Dispatcher(platform::Toolkit& toolkit, ManagedStates states, MotionQueue& motions,
             WorkerPool& workers, std::span<const CommandRow> table = command_table());

  void dispatch(platform::Invocation invocation, platform::Reply reply);

 private:
  platform::Toolkit& toolkit_;
  ManagedStates states_;
  MotionQueue& motions_;
  WorkerPool& workers_;
  std::span<const CommandRow> table_;
};

}  // namespace purrlo::host
