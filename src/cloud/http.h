#pragma once

// The one HTTP client of the host, over libcurl. Every cloud call builds a `Client` from one of the
// four profiles (or its own settings), sends one or more requests with it and drops it. Bodies are
// pulled by the caller: whole, in chunks (downloads with byte ranges) or line by line (event
// streams), so the caller decides what to do with each piece as it arrives.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace purrlo::cloud::http {

using Milliseconds = std::chrono::milliseconds;

struct ClientSettings {
  // How long establishing the connection may take; none: only the time limit applies.
  std::optional<Milliseconds> connect_limit;
  // How long to wait for the response head, and separately for each further piece of the body. A
  // stream that keeps delivering is never cut off; a silence longer than this ends it.
  std::optional<Milliseconds> time_limit;
  // When it turns true, every wait of the transfer ends with the error "cancelled" within about a
  // second, so a thread that must stop is never held by a silent connection.
  std::shared_ptr<const std::atomic<bool>> cancelled = nullptr;
};

ClientSettings login_client_settings();               // 6 s, 12 s
ClientSettings ai_client_settings();                  // 8 s, 30 s
ClientSettings media_client_settings();               // none, 10 s
ClientSettings animation_download_client_settings();  // 8 s, 900 s

#ifdef PURRLO_TEST_HOOKS
// Test builds only: a PEM file of certificate authorities that every client trusts in place of the
// system's, so a test can stand up an https service of its own. Verification stays on.
void set_test_ca_file(std::filesystem::path file);
// Test builds only: calls no longer share resolved names and TLS sessions, so the benchmark can
// weigh what the sharing buys within one build.
void set_test_unshared_calls(bool unshared);
#endif

enum class Method { Get, Post };

// One part of a multipart/form-data body: a plain field, or a file streamed from disk.
struct MultipartPart {
  std::string name;
  std::string file_name;     // sent as the part's file name when not empty
  std::string content_type;  // sent when not empty
  std::string data;          // the content, unless `file` is set
  std::optional<std::filesystem::path> file;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as "Authorization: Bearer <token>", and only to the AI service's origin and the media
  // host; any other address gets the request without it.
  std::optional<std::string> bearer_token;
  std::string body;
  std::string content_type;              // of `body`
  std::vector<MultipartPart> multipart;  // when not empty, the body is this form instead

  static Request get(std::string url);
  // A POST whose body is the JSON text of `value`, members in ascending key order.
  static Request post_json(std::string url, const nlohmann::json& value);
  static Request post_multipart(std::string url, std::vector<MultipartPart> parts);

  Request& header(std::string name, std::string value);
  Request& bearer(std::string token);
};

// The standard reason phrase of a status code ("Service Unavailable"); empty when there is none.
std::string_view reason_phrase(int status);
// "503 Service Unavailable", or just "599" for a code without a standard phrase.
std::string status_text(int status);
// How the client describes an error status: it names the status and the address.
std::string status_error_text(int status, std::string_view url);

// A response whose head has arrived. The body is read through this object; the transfer runs while
// it is read and ends when the object goes away. Use from one thread.
class Response {
 public:
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  bool is_success() const { return status() >= 200 && status() <= 299; }
  // The first value of a header (name compared without case), without surrounding blanks, as the
  // bytes arrived.
  std::optional<std::string> header(std::string_view name) const;
  // The announced body length, when there is a valid one.
  std::optional<std::uint64_t> content_length() const;
  const std::string& url() const;
  std::string status_error_text() const;

  // The next bytes of the body (at most `max_bytes`, at least one), or nothing at its end. A failed
  // read answers the client's error text; bytes that arrived before it have been handed out.
  util::Result<std::optional<std::string>> read_chunk(std::size_t max_bytes = 65536);
  // The next line without its LF and a CR before it; the last line may lack the LF. Nothing at the
  // end of the body.
  util::Result<std::optional<std::string>> read_line();
  util::Result<std::string> read_all();
  // The whole body, or nothing when it is longer than `max_bytes` (reading stops there).
  util::Result<std::optional<std::string>> read_all_within(std::uint64_t max_bytes);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  static util::Result<Client> create(ClientSettings settings);

  // Sends the request and waits for the response head. Fails with the client's error text when the
  // request cannot be sent or no response arrives in time.
  util::Result<Response> send(Request request) const;

  const ClientSettings& settings() const { return settings_; }

 private:
  explicit Client(ClientSettings settings) : settings_(settings) {}
  ClientSettings settings_;
};

}  // namespace purrlo::cloud::http
