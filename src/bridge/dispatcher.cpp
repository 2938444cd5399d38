#include "bridge/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "bridge/worker_pool.h"

namespace purrlo::bridge {

namespace {

// Runs a handler, turning anything it throws into the call's rejection.
void run_guarded(const CommandRow& command, const Caller& caller, const Arguments& arguments,
                 const Responder& respond, const char* where) {
  try {
    command.handler(caller, arguments, respond);
  } catch (const std::exception& error) {
    respond(util::Status(
        util::fail(fmt::format("命令 {} 的{}异常结束：{}", command.name, where, error.what()))));
  } catch (...) {
    respond(util::Status(util::fail(fmt::format("命令 {} 的{}异常结束", command.name, where))));
  }
}

}  // namespace

Dispatcher::Dispatcher(WorkerPool& workers, std::vector<CommandRow> rows)
    : workers_(workers), rows_(std::move(rows)) {}

void Dispatcher::dispatch(platform::Invocation invocation, platform::Reply reply) {
  const CommandRow* command = nullptr;
  for (const auto& row : rows_)
    if (row.name == invocation.command)
      command = &row;
  Responder respond(std::move(reply), invocation.command);
  if (command == nullptr) {
    respond(util::Status(util::fail(fmt::format("未知命令：{}", invocation.command))));
    return;
  }
  auto arguments = read_arguments(*command, invocation.args_json);
  if (!arguments) {
    respond(util::Status(std::move(arguments).take_error()));
    return;
  }
  Caller caller{std::move(invocation.window_label)};
  if (command->runs_on == RunsOn::Main) {
    run_guarded(*command, caller, *arguments, respond, "处理");
    return;
  }
  const bool submitted = workers_.submit(
      [command, caller = std::move(caller), arguments = std::move(arguments).value(), respond] {
        run_guarded(*command, caller, arguments, respond, "后台任务");
      });
  if (!submitted)
    respond(util::Status(util::fail(fmt::format("命令 {} 无法启动后台任务", command->name))));
}

}  // namespace purrlo::bridge
