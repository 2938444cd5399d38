// The login commands against a misbehaving service, and the login file under sudden death.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <random>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/qr_login/qr_login.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "util/files.h"

// POSIX leaves it to the program to declare environ; the kill loop copies its entries for the
// child.
extern char** environ;

namespace purrlo::cloud {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnvironment;
using testing_support::ScriptedSocketServer;
using testing_support::TemporaryDirectory;
using testing_support::token_for;

// The faults strike at different stages: before any answer, in the middle of the body, or after a
// complete body that is not JSON.
enum class Fault { Reset, TruncatedBody, Garbage, NoAnswer, SilenceAfterHead };

// One fault and the messages it must lead to. start_message is used for both starting and polling
// a login, user_message for asking who is signed in.
struct FaultCase {
  const char* name;
  Fault fault;
  std::string start_message;  // each is the start of the message
  std::string user_message;
};

// Plays one fault on an accepted connection. The two sleeps of 1500 ms outlast the 400 ms limits
// of the test, so the client has to give up by its own timer.
void act_out(Fault fault, int socket) {
  switch (fault) {
    case Fault::Reset:
      ScriptedSocketServer::reset(socket);
      return;
    case Fault::TruncatedBody:
      // Only 17 of the promised 500 bytes follow the head, so the body is cut in the middle of a
      // member name.
      ScriptedSocketServer::send_text(
          socket, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"status\":200,\"da");
      return;
    case Fault::Garbage:
      // The length matches the six bytes sent, so the transfer itself succeeds and only the
      // parsing can fail.
      ScriptedSocketServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>");
      return;
    case Fault::NoAnswer:
      std::this_thread::sleep_for(1500ms);
      return;
    case Fault::SilenceAfterHead:
      // The head is complete and 9 of 50 bytes arrive, which moves the timeout from waiting for a
      // response to waiting for data.
      ScriptedSocketServer::send_text(socket,
                                      "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"status\"");
      std::this_thread::sleep_for(1500ms);
      return;
  }
}

TEST(LoginUnderFaults, every_command_answers_with_its_message_in_bounded_time) {
  // The prefixes tell the stages apart: no usable answer, an answer that could not be read, and
  // one that could not be parsed. The user command has one prefix for the last two.
  const std::vector<FaultCase> cases{
      {"reset", Fault::Reset, "cannot connect to login service: ", "登录状态验证失败："},
      {"truncated body", Fault::TruncatedBody,
       "cannot connect to login service: cannot read login response: ", "登录状态响应无效："},
      {"garbage", Fault::Garbage,
       "cannot connect to login service: invalid login response: ", "登录状态响应无效："},
      {"no answer", Fault::NoAnswer,
       "cannot connect to login service: operation timed out: no response within 400 ms",
       "登录状态验证失败：operation timed out: no response within 400 ms"},
      {"silence after the head", Fault::SilenceAfterHead,
       "cannot connect to login service: cannot read login response: operation timed out: no "
       "data for 400 ms",
       "登录状态响应无效：operation timed out: no data for 400 ms"},
  };
  // No elapsed time is measured; that the limits took effect shows in the timeout texts, which
  // name the 400 ms set here.
  const QrLoginOptions options{{http::Milliseconds(400), http::Milliseconds(400)}};
  for (const auto& test : cases) {
    ScriptedSocketServer server(
        [&](int socket, const std::string&) { act_out(test.fault, socket); });
    ScopedEnvironment environment(kAiServerUrlVariable, server.origin());
    TemporaryDirectory directory;
    AuthState auth;
    auth.set_storage_dir(directory.path());
    const std::string token = token_for(auth.device_id().value());
    ASSERT_TRUE(auth.save(token).ok());
    // Keeping the raw bytes and not just the token means that any change to the stored record
    // would show up below.
    const std::string saved = util::read_file(directory.path() / kAuthFileName).value();

    auto started = start_qr_login(auth, options);
    ASSERT_FALSE(started.ok()) << test.name;
    // Only the start is compared, because for some faults the transport or the parser words the
    // rest.
    EXPECT_TRUE(started.error().starts_with(test.start_message))
        << test.name << ": " << started.error();
    // The session and poll token are arbitrary, as the server plays its fault whatever is asked.
    auto polled = poll_qr_login(auth, "s", "p", options);
    ASSERT_FALSE(polled.ok()) << test.name;
    EXPECT_TRUE(polled.error().starts_with(test.start_message))
        << test.name << ": " << polled.error();
    auto user = current_desktop_user(auth, options);
    ASSERT_FALSE(user.ok()) << test.name;
    EXPECT_TRUE(user.error().starts_with(test.user_message)) << test.name << ": " << user.error();

    // Nothing the service did touched the sign-in or its file.
    EXPECT_EQ(auth.get(), token) << test.name;
    EXPECT_EQ(util::read_file(directory.path() / kAuthFileName).value(), saved) << test.name;
  }
}

// The child of the loop below: signs in and out against an in-process service until it is killed.
TEST(LoginKillLoop, child_signs_in_and_out_until_killed) {
  // The variable tells the two roles apart. In an ordinary run it is unset and this test skips
  // itself, since its loop has no end.
  const char* directory = std::getenv("PURRLO_KILL_LOOP_DIR");
  if (directory == nullptr)
    GTEST_SKIP() << "runs only as the child of the kill loop";
  FakeHttpServer server;
  ScopedEnvironment environment(kAiServerUrlVariable, server.origin());
  AuthState auth;
  auth.set_storage_dir(directory);
  auth.load_saved();
  // The storage directory outlives each child, so the saved record is loaded before the id is
  // read. The handler below makes its tokens for this same id.
  const std::string device = auth.device_id().value();
  server.server.Post("/api/desktop-login/sessions",
                     [](const httplib::Request&, httplib::Response& response) {
                       // The session id is always "s", which is what makes the fixed exchange path
                       // below match.
                       response.set_content(json{{"status", 200},
                                                 {"msg", ""},
                                                 {"data",
                                                  {{"session_id", "s"},
                                                   {"poll_token", "p"},
                                                   {"display_code", "1"},
                                                   {"device_name", "d"},
                                                   {"expires_at", 1},
                                                   {"qr_content", "q"}}}}
                                                .dump(),
                                            "application/json");
                     });
  server.server.Post("/api/desktop-login/sessions/s/exchange", [&](const httplib::Request&,
                                                                   httplib::Response& response) {
    // The very first poll is already authorized, so each round of the loop goes through a complete
    // sign-in.
    response.set_content(
        json{{"status", 200}, {"data", {{"status", "authorized"}, {"token", token_for(device)}}}}
            .dump(),
        "application/json");
  });
  // Tell the parent the loop is running, so its kill lands during sign-in, not during start-up.
  if (const char* ready = std::getenv("PURRLO_KILL_LOOP_READY")) {
    ASSERT_TRUE(util::write_file(ready, "ready").ok());
  }
  // The loop has no exit condition: it ends by the kill or by a failed assertion, and the parent
  // tells the two apart by the exit status.
  for (int round = 0;; ++round) {
    ASSERT_TRUE(start_qr_login(auth).ok());
    ASSERT_TRUE(poll_qr_login(auth, "s", "p").ok());
    // Odd rounds also sign out. Round 1 thus signs in over an existing sign-in and round 2 over a
    // signed-out state, so the kill can land in either kind of change.
    if (round % 2) {
      ASSERT_TRUE(logout_desktop(auth).ok());
    }
  }
}

// Starts this test program again as a child, kills it at a random moment and inspects the login
// file it left, 50 times over. The directory is not cleared in between, so each child starts from
// what the previous kill left behind.
TEST(LoginKillLoop, the_login_file_survives_being_killed_at_any_moment) {
  if (std::getenv("PURRLO_KILL_LOOP_DIR") != nullptr)
    GTEST_SKIP() << "the child does not loop";
  TemporaryDirectory directory;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 300);
  // The ready marker has a directory of its own, so it never mixes with the login files under
  // test.
  TemporaryDirectory markers;
  const auto ready = markers.path() / "ready";
  // The environment holds raw pointers into these strings, so they must live until the last spawn.
  const std::string variable = "PURRLO_KILL_LOOP_DIR=" + directory.path().string();
  const std::string ready_variable = "PURRLO_KILL_LOOP_READY=" + ready.string();
  std::vector<char*> environment{const_cast<char*>(variable.c_str()),
                                 const_cast<char*>(ready_variable.c_str())};
  // Inherited kill-loop variables are left out, so the child sees only the values set above.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("PURRLO_KILL_LOOP_"))
      environment.push_back(*entry);
  // posix_spawn finds the end of the environment by this null pointer.
  environment.push_back(nullptr);
  // Selects the child test by its full name; if that test is renamed, this text must change with
  // it.
  const std::string filter = "--gtest_filter=LoginKillLoop.child_signs_in_and_out_until_killed";
  // Runs that leave no file are skipped, so this count keeps the test from passing without having
  // checked anything.
  int files_seen = 0;
  for (int run = 0; run < 50; ++run) {
    std::string program = "/proc/self/exe";
    char* arguments[] = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(
        ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()),
        0);
    // Waits up to 6000 times 10 ms, a minute, for the child to report that its loop is about to
    // start.
    for (int waited = 0; waited < 6000 && !std::filesystem::exists(ready); ++waited)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Besides giving the exit status, this makes sure that the child is gone before its file is
    // examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended by itself failed an assertion.
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << " ended with " << status;
    // A marker left behind would make the next run believe that its child is ready at once, and
    // the kill would land during start-up.
    std::filesystem::remove(ready);

    const auto file = directory.path() / kAuthFileName;
    // A child killed before its first save leaves no file, which is a valid outcome.
    if (!std::filesystem::exists(file))
      continue;
    ++files_seen;
    struct stat file_status {};
    ASSERT_EQ(::stat(file.c_str(), &file_status), 0);
    // The mask keeps just the permission bits; the file must be readable and writable by its owner
    // alone, even after an interrupted save.
    EXPECT_EQ(file_status.st_mode & 0777, 0600u) << "run " << run;
    const auto content = util::read_file(file);
    ASSERT_TRUE(content.ok());
    // With exceptions turned off, a half-written or empty text parses to a discarded value, which
    // then fails the object check below.
    const auto record = json::parse(*content, nullptr, false);
    ASSERT_TRUE(record.is_object()) << "run " << run << ": " << *content;
    // contains comes first because indexing a const object needs the member to exist.
    EXPECT_TRUE(record.contains("token") && record["token"].is_string()) << *content;
    EXPECT_TRUE(record.contains("device_id") && record["device_id"].is_string()) << *content;
    // And the next start reads it as a sign-in or a clean sign-out.
    AuthState restarted;
    restarted.set_storage_dir(directory.path());
    restarted.load_saved();
    // An empty token is the signed-out record. Any other token must be accepted by the fresh
    // AuthState, which shows that the stored record is usable and not merely valid JSON.
    if (!record["token"].get<std::string>().empty()) {
      EXPECT_TRUE(restarted.get().has_value());
    }
  }
  EXPECT_GT(files_seen, 0);
}

}  // namespace
}  // namespace purrlo::cloud
