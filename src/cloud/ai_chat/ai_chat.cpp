#include "cloud/ai_chat/ai_chat.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "cloud/ai_chat/ai_chat_state.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "cloud/service_call.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

using nlohmann::ordered_json;

constexpr const char* kNotSignedIn = "请先扫码登录";
constexpr const char* kNoConversation = "请先选择要对话的宠物";
constexpr const char* kStateBroken = "AI 请求状态异常";
constexpr const char* kThreadRefused = "AI 请求无法启动";
constexpr const char* kUnreachable = "AI 服务暂时无法连接";
constexpr const char* kVipRequired = "请在手机 app 开启 vip 再使用吧";
constexpr const char* kServiceErrorPrefix = "AI 服务返回错误：";
constexpr const char* kAnswerFailedPrefix = "AI 回答失败：";
constexpr const char* kCutAfterContent = "AI 连接意外中断，可重试继续提问";
constexpr const char* kNoContent = "AI 没有返回内容";
constexpr const char* kItemTooDeep = "回答内容格式异常";

using Flag = std::shared_ptr<std::atomic<bool>>;

// A mutex the system refuses to lock reads as a broken state, never as a crash.
std::optional<std::unique_lock<std::mutex>> lock_state(AiChatState& state) {
  try {
    return std::unique_lock(state.lock);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Ends a request thread's stay in the state: its entry (when still its own) and its place among
// the running ones.
void leave_state(AiChatState& state, const std::string& request_id, const Flag& flag) {
  auto guard = lock_state(state);
  if (!guard)
    return;
  if (state.running > 0)
    --state.running;
  // A later request with the same id owns the entry now; it must stay cancellable.
  const auto found = state.requests.find(request_id);
  if (found != state.requests.end() && found->second == flag)
    state.requests.erase(found);
}

std::string stream_event(const std::string& request_id, const std::string& delta,
                         const std::string& error) {
  ordered_json payload = ordered_json::object();
  payload["requestId"] = request_id;
  payload["delta"] = delta;
  payload["error"] = error;
  return util::to_json_text(payload);
}

std::string evidence_event(const std::string& request_id, const ordered_json& evidence) {
  ordered_json payload = ordered_json::object();
  payload["requestId"] = request_id;
  payload["evidence"] = evidence;
  return util::to_json_text(payload);
}

// Items keep their member order, so evidence reaches the page exactly as the service wrote it.
std::optional<ordered_json> parse_item(std::string_view text) {
  auto item = util::parse_outside_ordered_json(text);
  if (item.is_discarded())
    return std::nullopt;
  return item;
}

}  // namespace

util::Status start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return {};
  } catch (const std::system_error& error) {
    return util::fail(error.what());
  }
}

std::string chat_request_body(const ChatQuestion& question, std::int64_t now) {
  const nlohmann::json body{
      {"client_message_id", "desktop-" + std::to_string(now)},
      {"conversation_id", question.conversation_id},
      {"desktop_context", question.desktop_context},
      {"image", question.media_url},
      {"media_type", question.media_type},
      {"message", question.question},
      {"prompt_style", ""},
      {"scene", "desktop_pet"},
  };
  return util::to_json_text(body);
}

util::Status read_chat_stream(const ChatQuestion& question, const std::string& token,
                              const std::atomic<bool>& cancelled, const ChatEventSink& sink,
                              const http::ClientSettings& client_settings) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = base_url() + "/chat";
  request.body = chat_request_body(question, unix_time_ms());
  request.content_type = "application/json";
  request.header("Accept", "text/event-stream");
  request.bearer(token);
  auto response = open_service_call(
      {.client = client_settings,
       .request = std::move(request),
       .texts = {.unreachable = kUnreachable,
                 .bad_status = std::string(kServiceErrorPrefix) + "{status_error}",
                 .unreadable = kNoContent},
       .status_texts = {{403, kVipRequired}}});
  if (!response)
    return std::move(response).take_error();

  bool forwarded = false;
  const auto& id = question.request_id;
  while (true) {
    auto line = response->read_line();
    if (!line || !*line || !util::is_valid_utf8(**line))
      return util::fail(forwarded ? kCutAfterContent : kNoContent);
    if (cancelled.load())
      return {};
    const std::string_view text = **line;
    if (!text.starts_with("data: "))
      continue;
    const std::string_view item_text = text.substr(6);
    if (item_text == "[DONE]") {
      sink(kAiChatDone, stream_event(id, "", ""));
      return {};
    }
    // Text that is not JSON is skipped; JSON nested past the limit is refused, not skipped: it
    // would be the answer's content, so the answer is broken.
    if (!util::json_nesting_within(item_text))
      return util::fail(std::string(kAnswerFailedPrefix) + kItemTooDeep);
    const auto item = parse_item(item_text);
    if (!item)
      continue;
    if (item->is_object()) {
      const auto error = item->find("error");
      if (error != item->end() && error->is_string())
        return util::fail(kAnswerFailedPrefix + error->get<std::string>());
    }
    if (const auto* content = value_at(*item, "/choices/0/delta/content");
        content != nullptr && content->is_string()) {
      sink(kAiChatDelta, stream_event(id, content->get<std::string>(), ""));
      forwarded = true;
    }
    if (item->is_object()) {
      const auto evidence = item->find("petEventEvidence");
      if (evidence != item->end()) {
        sink(kAiChatEvidence, evidence_event(id, *evidence));
        forwarded = true;
      }
    }
  }
}

util::Status start_pet_ai(AuthState& auth, std::shared_ptr<AiChatState> state, ChatEventSink sink,
                          ChatQuestion question, const AiChatOptions& options) {
  const auto token = auth.get();
  if (!token)
    return util::fail(kNotSignedIn);
  if (util::is_blank(question.conversation_id))
    return util::fail(kNoConversation);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto guard = lock_state(*state);
    if (!guard)
      return util::fail(kStateBroken);
    if (state->running >= kMaxChatsAtOnce)
      return util::fail(kTooManyChats);
    state->requests[question.request_id] = flag;
    ++state->running;
  }

  const std::string request_id = question.request_id;
  auto work = [state, flag, sink = std::move(sink), question = std::move(question),
               token = std::string(util::trim_white_space(*token)), client = options.client]() {
    // The transfer watches the flag itself, so a cancel closes the connection at once.
    auto settings = client;
    settings.cancelled = flag;
    auto outcome = read_chat_stream(question, token, *flag, sink, settings);
    if (!outcome && !flag->load())
      sink(kAiChatError, stream_event(question.request_id, "", outcome.error()));
    leave_state(*state, question.request_id, flag);
  };
  if (auto started = options.start_thread(std::move(work)); !started) {
    leave_state(*state, request_id, flag);
    return util::fail(kThreadRefused);
  }
  return {};
}

void cancel_pet_ai(AiChatState& state, const std::string& request_id) {
  auto guard = lock_state(state);
  if (!guard)
    return;
  const auto found = state.requests.find(request_id);
  if (found != state.requests.end())
    found->second->store(true);
}

}  // namespace purrlo::cloud
