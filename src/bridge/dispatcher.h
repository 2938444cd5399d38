#pragma once

#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::bridge {

class WorkerPool;

// Routes the pages' calls to the command rows. Calls arrive on the event-loop thread. Every call
// is answered exactly once: an unknown command, bad arguments and a handler that throws (on either
// thread) are answered with a rejection, so nothing unwinds into the toolkit's C frames.
class Dispatcher {
 public:
  Dispatcher(WorkerPool& workers, std::vector<CommandRow> rows);

  void dispatch(platform::Invocation invocation, platform::Reply reply);
  std::span<const CommandRow> rows() const { return rows_; }

 private:
  WorkerPool& workers_;
  std::vector<CommandRow> rows_;
};

}  // namespace purrlo::bridge
