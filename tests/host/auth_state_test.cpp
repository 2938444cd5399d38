#include "cloud/auth_state/auth_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "login_tokens.h"
#include "loopback_servers.h"
#include "util/base64.h"
#include "util/files.h"

namespace purrlo::cloud {
namespace {

using testing_support::TemporaryDirectory;
using testing_support::token_for;
using testing_support::token_with_claims;

constexpr const char* kMismatch = "登录令牌与本机设备不匹配，请重新扫码";
constexpr const char* kDevice = "0b5e2c1a-6f0d-4c3e-9d7a-2f1e8b9c4d30";

std::string read_text(const std::filesystem::path& path) {
  return util::read_file(path).value();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  ASSERT_TRUE(util::write_file(path, text).ok());
}

std::string auth_file(const std::string& token, const std::string& device) {
  return nlohmann::ordered_json{{"token", token}, {"device_id", device}}.dump();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class AuthStateTest : public testing::Test {
 protected:
  TemporaryDirectory directory;
  AuthState auth;
  std::filesystem::path file() const { return directory.path() / "desktop-auth.json"; }

  void SetUp() override { auth.set_storage_dir(directory.path()); }

  void sign_in_as(const std::string& device) {
    write_text(file(), auth_file("", device));
    auth.load_saved();
    ASSERT_TRUE(auth.save(token_for(device)).ok());
  }
};

struct BindingCase {
  const char* name;
  std::string token;
  std::optional<TokenDeviceBinding> binding;
};

TEST(TokenDeviceBinding, reads_device_and_lower_cased_platform_from_the_payload) {
  const std::string padded_payload =
      util::base64url_encode(R"({"device_id":"d","platform":"macos"})") + "=";
  const std::vector<BindingCase> cases{
      {"plain", token_for("d"), TokenDeviceBinding{"d", "macos"}},
      {"platform upper case", token_for("d", "MacOS"), TokenDeviceBinding{"d", "macos"}},
      {"platform trailing blank kept", token_for("d", "macOS "), TokenDeviceBinding{"d", "macos "}},
      {"device id untouched", token_for(" d "), TokenDeviceBinding{" d ", "macos"}},
      {"two segments", "h." + util::base64url_encode(R"({"device_id":"d","platform":"x"})"),
       TokenDeviceBinding{"d", "x"}},
      {"no dot", "eyJkZXZpY2VfaWQiOiJkIn0", std::nullopt},
      {"padded payload", "h." + padded_payload + ".s", std::nullopt},
      {"standard alphabet", "h.+/+/.s", std::nullopt},
      {"not json", "h." + util::base64url_encode("device_id=d") + ".s", std::nullopt},
      {"not an object", "h." + util::base64url_encode(R"(["d","macos"])") + ".s", std::nullopt},
      {"device id missing", token_with_claims({{"platform", "macos"}}), std::nullopt},
      {"device id blank", token_for("   "), std::nullopt},
      {"platform blank", token_for("d", " \t"), std::nullopt},
      {"device id a number", token_with_claims({{"device_id", 7}, {"platform", "macos"}}),
       std::nullopt},
      {"empty payload", "h..s", std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(token_device_binding(test.token), test.binding) << test.name;
}

TEST_F(AuthStateTest, device_id_is_created_once_persisted_and_kept) {
  auto first = auth.device_id();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ(read_text(file()), auth_file("", *first));
  EXPECT_EQ(auth.device_id().value(), *first);
}

TEST_F(AuthStateTest, a_blank_stored_device_id_counts_as_absent) {
  write_text(file(), auth_file("", "   "));
  auth.load_saved();
  auto id = auth.device_id();
  ASSERT_TRUE(id.ok());
  EXPECT_NE(*id, "   ");
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(read_text(file()), auth_file("", *id));
}

TEST(AuthStateWithoutStorage, a_failed_first_persist_keeps_the_new_id_for_the_next_call) {
  AuthState auth;
  auto first = auth.device_id();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "认证存储目录未就绪");
  auto second = auth.device_id();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->size(), 36u);
  EXPECT_EQ(auth.device_id().value(), *second);
}

TEST(AuthStateWithoutStorage, persisting_reports_the_storage_problem) {
  TemporaryDirectory directory;
  const auto blocker = directory.path() / "a-file";
  { std::ofstream(blocker) << "x"; }
  struct Case {
    std::optional<std::filesystem::path> storage;
    std::string message;
  };
  const std::vector<Case> cases{
      {std::nullopt, "认证存储目录未就绪"},
      {std::filesystem::path(), "认证存储目录无效"},
      {blocker / "below", "Not a directory"},
  };
  for (const auto& test : cases) {
    AuthState auth;
    if (test.storage)
      auth.set_storage_dir(*test.storage);
    auto persisted = auth.persist_local();
    ASSERT_FALSE(persisted.ok());
    EXPECT_EQ(persisted.error(), test.message);
  }
}

TEST_F(AuthStateTest, save_accepts_a_token_bound_to_this_device_and_macos) {
  const std::string device = auth.device_id().value();
  for (const std::string platform : {"macos", "MacOS", "MACOS"}) {
    const std::string token = token_for(device, platform);
    ASSERT_TRUE(auth.save(token).ok()) << platform;
    EXPECT_EQ(auth.get(), token);
    EXPECT_EQ(read_text(file()), auth_file(token, device));
  }
}

TEST_F(AuthStateTest, save_refuses_other_bindings_and_keeps_the_previous_token) {
  const std::string device = auth.device_id().value();
  const std::string good = token_for(device);
  ASSERT_TRUE(auth.save(good).ok());
  const std::vector<std::pair<const char*, std::string>> refused{
      {"no dot", "opaque-token"},
      {"other device", token_for("another-device")},
      {"platform with a trailing blank", token_for(device, "macOS ")},
      {"windows", token_for(device, "windows")},
      {"device id with blanks", token_for(" " + device + " ")},
  };
  for (const auto& [name, token] : refused) {
    auto saved = auth.save(token);
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error(), kMismatch) << name;
    EXPECT_EQ(auth.get(), good) << name;
  }
  EXPECT_EQ(read_text(file()), auth_file(good, device));
}

TEST_F(AuthStateTest, save_compares_the_stored_device_id_untrimmed) {
  write_text(file(), auth_file("", " " + std::string(kDevice) + " "));
  auth.load_saved();
  auto saved = auth.save(token_for(kDevice));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), kMismatch);
}

struct LoadCase {
  const char* name;
  std::string content;
  std::optional<std::string> token;
  std::optional<std::string> device;
  bool file_kept;
};

TEST_F(AuthStateTest, load_saved_keeps_only_a_login_bound_to_the_saved_device) {
  const std::string device = kDevice;
  const std::string token = token_for(device);
  const std::vector<LoadCase> cases{
      {"matching", auth_file(token, device), token, device, true},
      {"platform upper case", auth_file(token_for(device, "MacOS"), device),
       token_for(device, "MacOS"), device, true},
      {"stored id with blanks", auth_file(token, "  " + device + "\n"), token, "  " + device + "\n",
       true},
      {"claims id with blanks", auth_file(token_for(" " + device + " "), device), std::nullopt,
       std::nullopt, false},
      {"other device", auth_file(token_for("other"), device), std::nullopt, std::nullopt, false},
      {"other platform", auth_file(token_for(device, "windows"), device), std::nullopt,
       std::nullopt, false},
      {"token without device id", auth_file(token, ""), std::nullopt, std::nullopt, false},
      {"opaque token", auth_file("opaque", device), std::nullopt, std::nullopt, false},
      {"signed out with device", auth_file("", device), std::nullopt, device, true},
      {"device_id member missing", R"({"token":")" + token + R"("})", std::nullopt, std::nullopt,
       true},
      {"token not a string", R"({"token":null,"device_id":"d"})", std::nullopt, std::nullopt, true},
      {"not json", "{\"token\":", std::nullopt, std::nullopt, true},
      {"extra members ignored",
       R"({"device_id":")" + device + R"(","extra":1,"token":")" + token + R"("})", token, device,
       true},
  };
  for (const auto& test : cases) {
    write_text(file(), test.content);
    AuthState fresh;
    fresh.set_storage_dir(directory.path());
    fresh.load_saved();
    EXPECT_EQ(fresh.get(), test.token) << test.name;
    EXPECT_EQ(std::filesystem::exists(file()), test.file_kept) << test.name;
    if (test.device) {
      EXPECT_EQ(fresh.device_id().value(), *test.device) << test.name;
    } else {
      // No device id survived: the next one is new.
      auto created = fresh.device_id();
      ASSERT_TRUE(created.ok()) << test.name;
      EXPECT_NE(*created, device) << test.name;
    }
  }
}

TEST(AuthStateWithoutStorage, load_saved_without_a_directory_starts_signed_out) {
  AuthState auth;
  auth.load_saved();
  EXPECT_EQ(auth.get(), std::nullopt);
}

TEST_F(AuthStateTest, clear_if_matches_signs_out_only_for_the_current_token) {
  sign_in_as(kDevice);
  const std::string token = *auth.get();
  auto mismatch = auth.clear_if_matches(token_for(kDevice, "MacOS"));
  ASSERT_TRUE(mismatch.ok());
  EXPECT_FALSE(*mismatch);
  EXPECT_EQ(auth.get(), token);
  EXPECT_EQ(read_text(file()), auth_file(token, kDevice));

  auto cleared = auth.clear_if_matches(token);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(auth.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The device id stays and comes back with the next write.
  EXPECT_EQ(auth.device_id().value(), kDevice);
  ASSERT_TRUE(auth.persist_local().ok());
  EXPECT_EQ(read_text(file()), auth_file("", kDevice));
}

TEST_F(AuthStateTest, sign_out_deletes_the_file_and_keeps_the_device_id) {
  EXPECT_TRUE(auth.sign_out().ok());  // signed out already: fine
  sign_in_as(kDevice);
  ASSERT_TRUE(auth.sign_out().ok());
  EXPECT_EQ(auth.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(auth.device_id().value(), kDevice);
}

TEST_F(AuthStateTest, the_login_file_is_owner_only_even_with_a_permissive_umask) {
  const mode_t old_mask = ::umask(0);
  // A leftover temporary file readable by everybody must not lend its permissions.
  write_text(directory.path() / "desktop-auth.json.writing", "old");
  ::chmod((directory.path() / "desktop-auth.json.writing").c_str(), 0666);
  sign_in_as(kDevice);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(file()), 0600);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "desktop-auth.json.writing"));
}

TEST_F(AuthStateTest, no_login_file_is_ever_readable_by_others_while_it_is_written) {
  const auto device = auth.device_id().value();
  const mode_t old_mask = ::umask(0);
  std::atomic<bool> writing{true};
  std::atomic<int> wide_files{0};
  std::atomic<int> observations{0};
  std::thread watcher([&] {
    while (writing) {
      for (const char* name : {"desktop-auth.json", "desktop-auth.json.writing"}) {
        struct stat status {};
        if (::stat((directory.path() / name).c_str(), &status) == 0) {
          ++observations;
          if ((status.st_mode & 077) != 0)
            ++wide_files;
        }
      }
    }
  });
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(auth.save(token_for(device, round % 2 ? "macos" : "MacOS")).ok());
    ASSERT_TRUE(auth.sign_out().ok());
  }
  writing = false;
  watcher.join();
  ::umask(old_mask);
  EXPECT_GT(observations.load(), 0);
  EXPECT_EQ(wide_files.load(), 0);
}

TEST_F(AuthStateTest, concurrent_readers_and_writers_leave_a_consistent_file) {
  const std::string device = auth.device_id().value();
  const std::vector<std::string> tokens{token_for(device), token_for(device, "MacOS"),
                                        token_for(device, "MACOS")};
  std::atomic<bool> bad_read{false};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      for (int round = 0; round < 100; ++round) {
        EXPECT_TRUE(auth.save(tokens[writer]).ok());
        if (round % 10 == 0)
          (void)auth.clear_if_matches(tokens[writer]);
        if (round % 25 == 0) {
          EXPECT_TRUE(auth.sign_out().ok());
        }
      }
    });
  }
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        const auto token = auth.get();
        if (token && std::find(tokens.begin(), tokens.end(), *token) == tokens.end())
          bad_read = true;
        const auto id = auth.device_id();
        if (!id.ok() || *id != device)
          bad_read = true;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(bad_read);
  // The file holds exactly the state in memory once the dust settles.
  ASSERT_TRUE(auth.persist_local().ok());
  EXPECT_EQ(read_text(file()), auth_file(auth.get().value_or(""), device));
  AuthState reloaded;
  reloaded.set_storage_dir(directory.path());
  reloaded.load_saved();
  EXPECT_EQ(reloaded.get(), auth.get());
}

TEST_F(AuthStateTest, local_path_is_the_file_in_the_storage_directory) {
  EXPECT_EQ(auth.local_path(), file());
  EXPECT_EQ(AuthState().local_path(), std::nullopt);
}

}  // namespace
}  // namespace purrlo::cloud
