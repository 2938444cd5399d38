#pragma once

// Chat with the pet's AI persona: one question per background thread, its answer read as a
// server-sent event stream and forwarded fragment by fragment as events tagged with the page's
// request id. The page stops an answer with `cancel_pet_ai`, which closes its connection at once.
// At most kMaxChatsAtOnce questions run at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;
class AiChatState;

inline constexpr const char* kAiChatDelta = "ai-chat-delta";
inline constexpr const char* kAiChatDone = "ai-chat-done";
inline constexpr const char* kAiChatError = "ai-chat-error";
inline constexpr const char* kAiChatEvidence = "ai-chat-evidence";

// Questions whose answers may stream at once; each holds a thread and a connection.
inline constexpr std::size_t kMaxChatsAtOnce = 4;
inline constexpr const char* kTooManyChats = "同时进行的对话太多，请稍后再试";

// Receives an event name and its JSON payload. Called from request threads.
using ChatEventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

// Runs `work` on a thread of its own that nobody joins; fails when the system refuses the thread.
using ThreadStarter = std::function<util::Status(std::function<void()> work)>;
util::Status start_detached_thread(std::function<void()> work);

struct ChatQuestion {
  std::string request_id;
  std::string question;
  std::string conversation_id;
  std::string desktop_context;
  std::string media_url;   // empty when absent
  std::string media_type;  // empty when absent
};

// Tests shorten the client's limits and refuse threads; the commands use the defaults.
struct AiChatOptions {
  http::ClientSettings client = http::ai_client_settings();
  ThreadStarter start_thread = start_detached_thread;
};

// The JSON body of a chat request (members in ascending order once written).
std::string chat_request_body(const ChatQuestion& question, std::int64_t now_ms);

// Checks the sign-in and the conversation, registers a cancel flag and starts the request thread.
// Everything after that arrives as events.
util::Status start_pet_ai(AuthState& auth, std::shared_ptr<AiChatState> state, ChatEventSink sink,
                          ChatQuestion question, const AiChatOptions& options = {});

// Sets the request's cancel flag when it is still running; unknown ids are ignored.
void cancel_pet_ai(AiChatState& state, const std::string& request_id);

// Posts the question and forwards the stream until "[DONE]", a failure or the cancel flag. Answers
// the failure message; success when done or cancelled.
util::Status read_chat_stream(const ChatQuestion& question, const std::string& token,
                              const std::atomic<bool>& cancelled, const ChatEventSink& sink,
                              const http::ClientSettings& client_settings);

}  // namespace purrlo::cloud
