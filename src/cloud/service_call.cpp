#include "cloud/service_call.h"

#include <fmt/format.h>

namespace purrlo::cloud {

namespace {

util::Error fail_with(const std::string& text, const std::string& reason, int status = 0,
                      const std::string& url = "") {
  return util::fail(call_text(text, reason, status, url));
}

// The response head, checked; `answered_401` turns true when a 401 goes back to the caller.
util::Result<http::Response> open_checked(const ServiceCall& call, bool& answered_401) {
  answered_401 = false;
  auto client = http::Client::create(call.client);
  if (!client)
    return fail_with(call.texts.unreachable, client.error());
  const std::string url = call.request.url;
  auto response = client->send(call.request);
  if (!response)
    return fail_with(call.texts.unreachable, response.error());
  const int status = response->status();
  if (status == 401 && call.unauthorized == Unauthorized::Answer) {
    answered_401 = true;
    return response;
  }
  for (const auto& [special, text] : call.status_texts)
    if (status == special)
      return fail_with(text, "", status, url);
  if (!response->is_success() && !call.read_any_status)
    return fail_with(call.texts.bad_status, "", status, url);
  const std::string& too_large =
      call.texts.too_large.empty() ? call.texts.unreadable : call.texts.too_large;
  if (auto length = response->content_length(); length && *length > call.max_body)
    return fail_with(too_large, "the answer is too large", status, url);
  if (call.check_head)
    if (auto accepted = call.check_head(*response); !accepted)
      return std::move(accepted).take_error();
  return response;
}

}  // namespace

std::string call_text(const std::string& text, const std::string& reason, int status,
                      const std::string& url) {
  try {
    return fmt::format(fmt::runtime(text), fmt::arg("reason", reason), fmt::arg("code", status),
                       fmt::arg("status", http::status_text(status)),
                       fmt::arg("status_error", http::status_error_text(status, url)));
  } catch (const fmt::format_error&) {
    return text;
  }
}

util::Result<http::Response> open_service_call(const ServiceCall& call) {
  bool answered_401 = false;
  return open_checked(call, answered_401);
}

util::Result<ServiceAnswer> call_service(const ServiceCall& call) {
  bool answered_401 = false;
  auto response = open_checked(call, answered_401);
  if (!response)
    return std::move(response).take_error();
  const int status = response->status();
  if (answered_401)
    return ServiceAnswer{status, {}};
  auto body = response->read_all_within(call.max_body);
  if (!body)
    return fail_with(call.texts.unreadable, body.error(), status, call.request.url);
  if (!*body)
    return fail_with(call.texts.too_large.empty() ? call.texts.unreadable : call.texts.too_large,
                     "the answer is too large", status, call.request.url);
  return ServiceAnswer{status, std::move(**body)};
}

}  // namespace purrlo::cloud
