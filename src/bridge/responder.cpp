#include <fmt/format.h>

#include <mutex>

#include "bridge/command.h"

namespace purrlo::bridge {

struct Responder::Shared {
  std::mutex lock;  // guards sink and answered
  Sink sink;
  std::string command;
  bool answered = false;

  ~Shared() {
    if (!answered && sink)
      sink(false, fmt::format("命令 {} 没有给出结果", command));
  }

  void answer(bool ok, std::string value) {
    Sink target;
    {
      std::lock_guard guard(lock);
      if (answered)
        return;
      answered = true;
      target = std::move(sink);
    }
    if (target)
      target(ok, std::move(value));
  }
};

Responder::Responder(Sink sink, std::string command) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->command = std::move(command);
}

void Responder::operator()(util::Result<JsonText> answer) const {
  if (answer.ok())
    shared_->answer(true, std::move(answer).value());
  else
    shared_->answer(false, answer.error());
}

void Responder::operator()(util::Status status) const {
  if (status.ok())
    shared_->answer(true, json_null());
  else
    shared_->answer(false, status.error());
}

bool Responder::answered() const {
  std::lock_guard guard(shared_->lock);
  return shared_->answered;
}

}  // namespace purrlo::bridge
