#pragma once

// The conversation calls against a loopback AI service that records every request and answers
// from a table by path.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "bridge/answer_json.h"
#include "cloud/ai_chat/conversations.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"

namespace purrlo::cloud {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryDirectory;
using testing_support::token_for;

struct Seen {
  std::string method;
  std::string target;  // path and query as sent
  std::string authorization;
  std::string body;
  std::string content_type;
  std::vector<httplib::MultipartFormData> parts;
};

class ConversationsTest : public testing::Test {
 protected:
  FakeHttpServer server;
  ScopedEnvironment base{kAiServerUrlVariable, server.origin()};
  TemporaryDirectory directory;
  AuthState auth;
  ConversationOptions options{{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)}};
  std::mutex seen_lock;
  std::vector<Seen> seen;
  // Answers by path (query left out): status and body.
  std::map<std::string, std::pair<int, std::string>> answers;

  void SetUp() override {
    auth.set_storage_dir(directory.path());
    ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      std::string target = request.target;
      std::pair<int, std::string> answer{404, "{}"};
      {
        std::lock_guard lock(seen_lock);
        std::vector<httplib::MultipartFormData> parts;
        for (const auto& [name, part] : request.files)
          parts.push_back(part);
        seen.push_back({request.method, target, request.get_header_value("Authorization"),
                        request.body, request.get_header_value("Content-Type"), parts});
        if (const auto found = answers.find(request.path); found != answers.end())
          answer = found->second;
      }
      response.status = answer.first;
      response.set_content(answer.second, "application/json");
    };
    server.server.Get(".*", handler);
    server.server.Post(".*", handler);
  }

  void answer(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(seen_lock);
    answers[path] = {status, body};
  }
  void answer(const std::string& path, const json& body) { answer(path, 200, body.dump()); }

  std::vector<Seen> requests() {
    std::lock_guard lock(seen_lock);
    return seen;
  }
  void forget_requests() {
    std::lock_guard lock(seen_lock);
    seen.clear();
  }
};

}  // namespace purrlo::cloud
