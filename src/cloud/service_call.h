#pragma once

// One call to a cloud service: client, send, the 401 rule, the status check and the body, with
// each failure described in the call's own words. Every cloud module goes through here.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

// The largest answer any call reads whole; the service's real answers are far smaller.
inline constexpr std::uint64_t kMaxServiceBody = 4ULL * 1024 * 1024;

// How a call describes its failures. Each text may hold "{reason}" (the client's own words) and
// the status texts "{code}" ("503"), "{status}" ("503 Service Unavailable") or "{status_error}"
// (the client's full status error, with the address).
struct CallTexts {
  std::string unreachable{};  // no response arrived
  std::string bad_status{};   // a status outside 2xx
  std::string unreadable{};   // the body failed to arrive whole
  std::string too_large{};    // the body is over the call's limit; empty: `unreadable`
};

// What a 401 means to the call.
enum class Unauthorized {
  LikeOtherStatus,  // `bad_status`, or the text given for 401 in `status_texts`
  Answer,           // answered to the caller (status 401, no body) to act on, e.g. sign out
};

struct ServiceCall {
  http::ClientSettings client{};
  http::Request request{};
  CallTexts texts{};
  Unauthorized unauthorized = Unauthorized::LikeOtherStatus;
  // Statuses with a text of their own, e.g. a 403 that asks for VIP.
  std::vector<std::pair<int, std::string>> status_texts{};
  // When set, the body of a status outside 2xx is read and answered too (the service explains
  // itself there); the caller judges the status.
  bool read_any_status = false;
  std::uint64_t max_body = kMaxServiceBody;
  // May refuse a response after its status and length, before the body is read.
  std::function<util::Status(const http::Response&)> check_head{};
};

struct ServiceAnswer {
  int status = 0;
  std::string body{};
};

// The call up to the response head, for a caller that reads the body as a stream.
util::Result<http::Response> open_service_call(const ServiceCall& call);
// The call with its whole body, at most `max_body` bytes.
util::Result<ServiceAnswer> call_service(const ServiceCall& call);

// A call's text with its placeholders filled in.
std::string call_text(const std::string& text, const std::string& reason, int status = 0,
                      const std::string& url = "");

}  // namespace purrlo::cloud
