#include "cloud/service_call.h"

#include <gtest/gtest.h>

#include "loopback_servers.h"

namespace purrlo::cloud {
namespace {

using testing_support::FakeHttpServer;

ServiceCall call_to(const std::string& url) {
  return {
      .client = {std::chrono::milliseconds(5000), std::chrono::milliseconds(20000)},
      .request = http::Request::get(url),
      .texts = {
          .unreachable = "unreachable", .bad_status = "status {code}", .unreadable = "malformed"}};
}

TEST(ServiceCall, a_body_over_the_cap_fails_with_the_calls_text_however_it_is_sent) {
  struct Case {
    std::string name;
    std::uint64_t size;
    bool chunked;  // no Content-Length: the cap must hold while reading
    bool ok;
  };
  const std::vector<Case> cases{
      {"exactly the cap", kMaxServiceBody, false, true},
      {"one byte over, announced", kMaxServiceBody + 1, false, false},
      {"one byte over, chunked", kMaxServiceBody + 1, true, false},
      {"far over, chunked", 64 * kMaxServiceBody, true, false},
      {"small, chunked", 10, true, true},
  };
  FakeHttpServer server;
  server.server.Get(
      R"(/(\d+)/(\d))", [](const httplib::Request& request, httplib::Response& response) {
        const auto size = std::stoull(request.matches[1]);
        if (request.matches[2] == "0") {
          response.set_content(std::string(size, 'x'), "application/json");
          return;
        }
        response.set_chunked_content_provider(
            "application/json",
            [size, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
              const std::string piece(std::min<std::uint64_t>(65536, size - sent), 'x');
              sent += piece.size();
              if (!sink.write(piece.data(), piece.size()))
                return false;
              if (sent >= size)
                sink.done();
              return true;
            });
      });
  for (const auto& test : cases) {
    auto answer = call_service(call_to(server.origin() + "/" + std::to_string(test.size) + "/" +
                                       (test.chunked ? "1" : "0")));
    if (test.ok) {
      ASSERT_TRUE(answer.ok()) << test.name << ": " << answer.error();
      EXPECT_EQ(answer->body.size(), test.size) << test.name;
    } else {
      ASSERT_FALSE(answer.ok()) << test.name;
      EXPECT_EQ(answer.error(), "malformed") << test.name;
    }
  }
}

TEST(ServiceCall, a_call_may_allow_more_or_name_its_own_too_large_text) {
  FakeHttpServer server;
  server.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kMaxServiceBody + 10, 'x'), "image/png");
  });
  auto call = call_to(server.origin() + "/big");
  call.max_body = kMaxServiceBody + 10;
  ASSERT_TRUE(call_service(call).ok());
  call.max_body = 100;
  call.texts.too_large = "too large";
  auto refused = call_service(call);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too large");
}

}  // namespace
}  // namespace purrlo::cloud
