/*
 * Runs HTTP transfers over libcurl on the calling thread and hands the body out piece by piece.
 * Client::send builds a Transfer, adds it to the thread's multi handle and drives it until the
 * final response head is in. The Response it returns owns that Transfer, and its read calls drive
 * it further when the buffer cannot answer them. libcurl's callbacks fill the Transfer's fields,
 * and drive() loops until a condition on them holds, the transfer ends, the time limit passes or
 * the cancel flag turns true. In between, a transfer advances only while another one of the same
 * thread is driven.
 */
#include "cloud/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/endpoints.h"
#include "cloud/envelope.h"

namespace purrlo::cloud::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a cancellable transfer looks at its cancel flag while it waits.
constexpr long kCancelCheckMs = 50;

// Lines longer than this are refused rather than buffered without bound.
constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Runs libcurl's process-wide setup once, however many threads arrive together. The outcome is
// kept, so a failed setup is reported to each later caller without another attempt.
util::Status global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK)
    return util::fail(curl_easy_strerror(code));
  return {};
}

// What every transfer of the process shares: resolved names and TLS sessions, so a second call
// to a host skips the lookup and the full handshake. libcurl takes these locks from any thread.
// The connection pool is not shared across threads (libcurl does not support that); each thread
// keeps its own, see thread_multi().
class Share {
 public:
  // If libcurl gives no share handle, handle() stays null and build() leaves the sharing option
  // out; transfers then work without it.
  Share() : handle_(curl_share_init()) {
    if (handle_ == nullptr)
      return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // libcurl keeps this address and passes it to lock() and unlock(), so a Share must stay where
    // it was constructed.
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* handle() const { return handle_; }

 private:
  // The access kind is ignored: a shared read takes the same exclusive mutex as a write.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  CURLSH* handle_;
  // One mutex for each kind of shared data, indexed by curl_lock_data, so a thread using resolved
  // names does not block one using TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Never cleaned up: a detached request thread may still use it while the process exits.
CURLSH* shared_handle() {
  static Share* share = new Share();
  return share->handle();
}

// One multi handle per thread: its connection pool keeps connections open between the calls a
// thread makes (the worker threads call the same service again and again). Transfers hold a
// reference, so the pool outlives a thread that ends while a response is still read.
std::shared_ptr<CURLM> thread_multi() {
  // shared_ptr calls a custom deleter even when it was built from a null pointer, hence the check.
  // A null handle is caught in Client::send.
  thread_local std::shared_ptr<CURLM> multi(curl_multi_init(), [](CURLM* handle) {
    if (handle != nullptr)
      curl_multi_cleanup(handle);
  });
  return multi;
}

// Whole seconds are written as seconds, the rest in milliseconds: 12000 gives "12 s", 1500 gives
// "1500 ms".
std::string duration_text(Milliseconds duration) {
  if (duration.count() % 1000 == 0)
    return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

// CR and LF are cut only at the end, where header lines carry them; the line that closes a
// response head therefore becomes empty. The result points into the caller's text and must not
// outlive it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The ranges are spelled out instead of using isalnum, whose answer depends on the locale. A NUL
// is refused too, as it is not part of the string_view searched.
bool is_token_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header names must be tokens and values must not smuggle in line breaks. The value is never
// quoted back: it may be a secret.
util::Status check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_character))
    return util::fail("invalid header name \"" + std::string(name) + "\"");
  // NUL is refused along with line breaks because build() hands each header line to libcurl as a C
  // string, which would end there.
  for (const char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      return util::fail("invalid value for header \"" + std::string(name) + "\"");
  return {};
}

#ifdef PURRLO_TEST_HOOKS
std::mutex test_ca_lock;  // guards test_ca_file
std::string test_ca_file;

std::string current_test_ca_file() {
  std::lock_guard guard(test_ca_lock);
  return test_ca_file;
}

// Atomic because a test may set it while other threads are in build().
std::atomic<bool> test_unshared_calls{false};
#endif

}  // namespace

#ifdef PURRLO_TEST_HOOKS
void set_test_ca_file(std::filesystem::path file) {
  std::lock_guard guard(test_ca_lock);
  test_ca_file = file.string();
}

void set_test_unshared_calls(bool unshared) {
  test_unshared_calls = unshared;
}
#endif

ClientSettings login_client_settings() {
  return {Milliseconds(6'000), Milliseconds(12'000)};
}
ClientSettings ai_client_settings() {
  return {Milliseconds(8'000), Milliseconds(30'000)};
}
// With no connect limit, libcurl's own default of 300 s stays in force, so the 10 s limit in
// drive() is what ends a connection attempt that hangs.
ClientSettings media_client_settings() {
  return {std::nullopt, Milliseconds(10'000)};
}
// The 900 s bound a single silence, not the whole download: each piece that reaches on_body()
// restarts the count.
ClientSettings animation_download_client_settings() {
  return {Milliseconds(8'000), Milliseconds(900'000)};
}

Request Request::get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

Request Request::post_json(std::string url, const nlohmann::json& value) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.body = to_json_text(value);
  request.content_type = "application/json";
  return request;
}

// content_type stays empty because libcurl writes that header itself, with the boundary between
// the parts. With no parts at all, build() sends a POST with an empty body.
Request Request::post_multipart(std::string url, std::vector<MultipartPart> parts) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.multipart = std::move(parts);
  return request;
}

// Adds without replacing, so the same name given twice is sent as two header lines.
Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Kept apart from `headers` so that build() can decide by the address whether the token goes out.
Request& Request::bearer(std::string token) {
  bearer_token = std::move(token);
  return *this;
}

namespace {

struct ReasonPhrase {
  int status;
  std::string_view phrase;
};

// The standard reason phrases, by status.
constexpr std::array<ReasonPhrase, 62> kReasonPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

// An unknown code gives an empty view. The phrases are string literals, so the view stays valid
// for the life of the process.
std::string_view reason_phrase(int status) {
  const auto found = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  return found == kReasonPhrases.end() ? std::string_view() : found->phrase;
}

std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// For example, 503 reads "HTTP status server error (503 Service Unavailable) for url (...)"; 404
// is a "client error", and codes below 400 are plain "error".
std::string status_error_text(int status, std::string_view url) {
  const char* kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "error";
  return fmt::format("HTTP status {} ({}) for url ({})", kind, status_text(status), url);
}

// Everything one request needs from sending to the last body byte. From build() on, libcurl holds
// pointers to this object and into its request, so it must not move in memory; it lives behind a
// unique_ptr, and moving a Response moves only that pointer.
struct Response::Transfer {
  ClientSettings settings;
  Request request;
  // Declared before `easy`, so it is released after it.
  std::shared_ptr<CURLM> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // True while `easy` is in `multi`. stop() and the destructor remove the handle only then, so it
  // is taken out once.
  bool attached = false;

  // The response as it arrives. Only the thread reading the response touches any of this.
  bool head_complete = false;
  int status = 0;
  std::string buffer;
  // Bytes before this offset have been handed out already; it never exceeds the buffer's size.
  std::size_t buffer_offset = 0;
  // Set by stop(), or by whichever drive() call on this thread reads the end message, which may
  // belong to another transfer.
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // our own reason for ending the transfer, when we ended it
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_uploaded = 0;

  // The easy handle has to leave the multi handle before it is cleaned up. The members are
  // destroyed after this body, in reverse order of declaration.
  ~Transfer() {
    if (attached)
      curl_multi_remove_handle(multi.get(), easy.get());
  }

  std::size_t buffered() const { return buffer.size() - buffer_offset; }

  // Gives what is there when less than `count` is buffered: with 10 bytes, 4 of them taken,
  // take(100) returns 6 and then resets the empty buffer.
  std::string take(std::size_t count) {
    std::string out = buffer.substr(buffer_offset, count);
    buffer_offset += out.size();
    if (buffer_offset == buffer.size()) {
      buffer.clear();
      buffer_offset = 0;
    }
    return out;
  }

  // Goes from the most specific text to the least: our own reason, libcurl's detailed message, the
  // generic text of its result code. The last sentence is for a transfer that ended without an
  // error but brought no head.
  std::string error_text() const {
    if (!failure.empty())
      return failure;
    if (error_buffer[0] != '\0')
      return error_buffer;
    if (result != CURLE_OK)
      return curl_easy_strerror(result);
    return "the connection ended before a response arrived";
  }

  // A removed handle posts no end message, so `done` is set here. The buffer is left alone: bytes
  // that arrived before the stop can still be read.
  void stop(std::string reason) {
    failure = std::move(reason);
    done = true;
    if (attached) {
      curl_multi_remove_handle(multi.get(), easy.get());
      attached = false;
    }
  }

  // libcurl calls this once per header line, and a blank line closes a head. After "100 Continue"
  // the code is 100, so the wait goes on; the blank line after a 200 completes the head. Returning
  // any other count than the one received would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Header lines are no sign of life: a server that trickles them (or endless interim answers)
    // must not stretch the wait for the response past the time limit.
    if (trim_blanks(line).empty()) {
      // Must be a long: curl_easy_getinfo writes one through this pointer.
      long code = 0;
      curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status = static_cast<int>(code);
        self->head_complete = true;
      }
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->last_activity = Clock::now();
    // Drops the taken bytes only once they make up at least half of the buffer, so the bytes moved
    // never outnumber those dropped. With 100 bytes and 60 taken, 40 move to the front; with 40
    // taken, nothing moves yet.
    if (self->buffer_offset > 0 && self->buffer_offset * 2 >= self->buffer.size()) {
      self->buffer.erase(0, self->buffer_offset);
      self->buffer_offset = 0;
    }
    self->buffer.append(data, size * count);
    return size * count;
  }

  // Only the count of uploaded bytes is used. A growing count is a sign of life, so a large body
  // that is still going out does not run into the time limit; arriving bytes are counted in
  // on_body().
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<Transfer*>(user);
    // Nonzero aborts the transfer wherever it is: connecting, sending, mid-line or silent.
    if (self->settings.cancelled && self->settings.cancelled->load())
      return 1;
    if (uploaded != self->last_uploaded) {
      self->last_uploaded = uploaded;
      self->last_activity = Clock::now();
    }
    return 0;
  }

  // Turns `request` and `settings` into libcurl options. Headers are checked first, so a malformed
  // one fails before an option is set. The token is checked even when the address means it will
  // not be sent.
  util::Status build() {
    CURL* handle = easy.get();
    const auto set = [&](CURLcode code) -> util::Status {
      if (code != CURLE_OK)
        return util::fail(curl_easy_strerror(code));
      return {};
    };
    for (const auto& [name, value] : request.headers)
      if (auto checked = check_header(name, value); !checked)
        return checked;
    if (request.bearer_token)
      if (auto checked = check_header("Authorization", *request.bearer_token); !checked)
        return checked;

    // Collects the outcome of each option; the loop at the end returns the first failure in call
    // order.
    std::vector<util::Status> steps;
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str())));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https")));
    // Without this libcurl may use signals to time out name lookups, which does not work in a
    // process with several threads.
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)));
    // Lets drive() get from an end message, which names only the easy handle, back to the Transfer
    // it belongs to.
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_PRIVATE, this)));
    CURLSH* share = shared_handle();
#ifdef PURRLO_TEST_HOOKS
    if (test_unshared_calls)
      share = nullptr;
#endif
    if (share != nullptr)
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_SHARE, share)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, this)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this)));
    // libcurl leaves progress reporting off by default, and then on_progress() would not be
    // called: no abort in the middle of a step, and no sign of life from uploads.
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L)));
    steps.push_back(
        set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress)));
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this)));
#ifdef PURRLO_TEST_HOOKS
    if (const std::string ca_file = current_test_ca_file(); !ca_file.empty())
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str())));
#endif
    if (settings.connect_limit)
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                                           static_cast<long>(settings.connect_limit->count()))));

    curl_slist* list = nullptr;
    const auto add_header = [&](const std::string& line) {
      // On failure curl_slist_append returns null and leaves the old list as it was, so `list`
      // keeps pointing to it and can still be freed.
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown == nullptr)
        return false;
      list = grown;
      return true;
    };
    bool headers_ok = true;
    // libcurl takes a line with nothing after the colon as an order to leave that header out, so a
    // header with an empty value is not sent. The "Expect:" line below relies on the same rule.
    for (const auto& [name, value] : request.headers)
      headers_ok &= add_header(name + ": " + value);
    if (request.bearer_token && may_carry_token(request.url))
      headers_ok &= add_header("Authorization: Bearer " + *request.bearer_token);
    // No "Expect: 100-continue" round trip before large bodies.
    headers_ok &= add_header("Expect:");
    if (request.method == Method::Post && request.multipart.empty() &&
        !request.content_type.empty())
      headers_ok &= add_header("Content-Type: " + request.content_type);
    // Takes ownership before the check, so the lines added so far are freed when one of them
    // failed. libcurl does not copy the list, which must live as long as the transfer.
    header_list.reset(list);
    if (!headers_ok)
      return util::fail("out of memory");
    steps.push_back(set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get())));

    if (request.method == Method::Post && !request.multipart.empty()) {
      mime.reset(curl_mime_init(handle));
      if (!mime)
        return util::fail("out of memory");
      for (const auto& part : request.multipart) {
        curl_mimepart* added = curl_mime_addpart(mime.get());
        if (added == nullptr)
          return util::fail("out of memory");
        steps.push_back(set(curl_mime_name(added, part.name.c_str())));
        // A file is read from disk while it is being sent, so it has to stay in place until then;
        // curl_mime_data copies its bytes at once.
        if (part.file) {
          steps.push_back(set(curl_mime_filedata(added, part.file->c_str())));
        } else {
          steps.push_back(set(curl_mime_data(added, part.data.data(), part.data.size())));
        }
        // Set after the file: the file's own name would otherwise be used.
        steps.push_back(set(
            curl_mime_filename(added, part.file_name.empty() ? nullptr : part.file_name.c_str())));
        if (!part.content_type.empty())
          steps.push_back(set(curl_mime_type(added, part.content_type.c_str())));
      }
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get())));
    } else if (request.method == Method::Post) {
      // The explicit size lets the body contain NUL bytes; otherwise libcurl would measure it with
      // strlen.
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(request.body.size()))));
      // libcurl keeps this pointer without copying, so `request.body` must not change while the
      // transfer lives.
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data())));
    } else {
      steps.push_back(set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L)));
    }
    for (auto& step : steps)
      if (!step)
        return std::move(step);
    return {};
  }

  // Drives the transfer until `ready()` holds or it ends. Each call is one wait: the time limit
  // counts from the later of its start and the last sign of life from the server.
  template <class Ready>
  void drive(Ready ready) {
    const auto wait_start = Clock::now();
    // The condition is tested first, so a read that the buffer can already answer returns without
    // touching the network, even after the transfer has ended.
    while (!ready() && !done) {
      if (settings.cancelled && settings.cancelled->load()) {
        stop("cancelled");
        return;
      }
      int running = 0;
      if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
        stop(curl_multi_strerror(code));
        return;
      }
      // When on_progress() aborted the step, this reports "cancelled" before libcurl's own text
      // for the abort is picked up.
      if (settings.cancelled && settings.cancelled->load()) {
        stop("cancelled");
        return;
      }
      int queued = 0;
      // The thread's other transfers share the multi handle: each message goes to its own.
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        // Each end message is delivered once, so it is recorded even for a transfer nobody is
        // reading now; that one's next drive() finds `done` set.
        if (message->msg != CURLMSG_DONE)
          continue;
        char* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        if (auto* transfer = reinterpret_cast<Transfer*>(owner); transfer != nullptr) {
          transfer->result = message->data.result;
          transfer->done = true;
        }
      }
      // The step just made may have brought what was awaited; polling now would only add a delay.
      if (ready() || done)
        return;
      // A cancellable transfer looks at its flag often, so a cancel closes it at once.
      long wait_ms = settings.cancelled ? kCancelCheckMs : 1000;
      if (settings.time_limit) {
        // With a 10 s limit, last data at second 3 and a read starting at second 20, the count
        // starts at 20: time the caller spends between reads is not held against the server.
        const auto since = std::max(wait_start, last_activity);
        const auto remaining =
            *settings.time_limit - std::chrono::duration_cast<Milliseconds>(Clock::now() - since);
        if (remaining.count() <= 0) {
          stop(head_complete
                   ? "operation timed out: no data for " + duration_text(*settings.time_limit)
                   : "operation timed out: no response within " +
                         duration_text(*settings.time_limit));
          return;
        }
        // Sleeps no longer than the time left: a cancellable transfer with 20 ms left waits 20,
        // not 50.
        wait_ms = std::min<long>(wait_ms, static_cast<long>(remaining.count()));
      }
      // Returns early when a socket has activity. Unlike curl_multi_wait, it also sleeps when
      // there is no socket to watch yet, so the loop does not spin.
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait_ms, 1)),
                      nullptr);
    }
  }

  // Waits for more body bytes. Fails with the transfer's error once everything buffered is gone.
  util::Result<bool> fill() {
    drive([this] { return buffered() > 0; });
    // Checked before the error, so bytes that came in ahead of a failure are handed out first.
    // False means the body ended cleanly.
    if (buffered() > 0)
      return true;
    if (done && failure.empty() && result == CURLE_OK)
      return false;
    return util::fail(error_text());
  }
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defined here, where Transfer is a complete type, because destroying a unique_ptr requires that.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// A moved-from Response has no Transfer; it may only be destroyed or assigned to.
int Response::status() const {
  return transfer_->status;
}

std::optional<std::string> Response::header(std::string_view name) const {
  // The last response of the transfer, so interim (1xx) answers never count.
  curl_header* found = nullptr;
  // Index 0 asks for the first value and -1 for the last response. The name is copied to get a
  // terminating NUL; the value is copied out because libcurl owns its memory.
  if (curl_easy_header(transfer_->easy.get(), std::string(name).c_str(), 0, CURLH_HEADER, -1,
                       &found) != CURLHE_OK ||
      found == nullptr || found->value == nullptr)
    return std::nullopt;
  return std::string(trim_blanks(found->value));
}

std::optional<std::uint64_t> Response::content_length() const {
  const auto value = header("Content-Length");
  // Nineteen digits cannot overflow: the largest such number, just under 10^19, is below the
  // 64-bit maximum of about 1.8 * 10^19. Signs, blanks or lists among the digits give no length.
  if (!value || value->empty() || value->size() > 19)
    return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9')
      return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// The address as requested. build() leaves libcurl's default of not following redirects, so a 3xx
// answer comes back as it is.
const std::string& Response::url() const {
  return transfer_->request.url;
}

std::string Response::status_error_text() const {
  return http::status_error_text(status(), url());
}

// Returns as soon as there is something, without waiting to fill `max_bytes`: with 300 bytes
// buffered, a call for 65536 gets 300. A maximum of 0 counts as 1, so a loop always moves forward.
util::Result<std::optional<std::string>> Response::read_chunk(std::size_t max_bytes) {
  auto more = transfer_->fill();
  if (!more)
    return std::move(more).take_error();
  if (!*more)
    return std::optional<std::string>();
  return std::optional<std::string>(transfer_->take(std::max<std::size_t>(max_bytes, 1)));
}

util::Result<std::optional<std::string>> Response::read_line() {
  auto& transfer = *transfer_;
  // Counts the bytes already searched without finding an LF, so each round looks only at new ones.
  std::size_t searched = 0;
  while (true) {
    // Rebuilt each round because on_body() may shift or reallocate the buffer during drive().
    // `searched` stays right, as it counts from the first byte not yet taken.
    const std::string_view pending(transfer.buffer.data() + transfer.buffer_offset,
                                   transfer.buffered());
    if (const auto end = pending.find('\n', searched); end != std::string_view::npos) {
      // For "ab\r\n" the LF is at 3, so four bytes are taken; dropping the LF and then the CR
      // leaves "ab".
      std::string line = transfer.take(end + 1);
      line.pop_back();
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    searched = pending.size();
    if (searched > kMaxLineBytes)
      return util::fail("a line of the response is longer than 8 MiB");
    const std::size_t before = transfer.buffered();
    // Waits for growth, not just for content: the unfinished line already in the buffer would
    // satisfy the latter at once.
    transfer.drive([&] { return transfer.buffered() > before; });
    if (transfer.buffered() > before)
      continue;
    // After a failure the unfinished line is not passed off as a whole one; the caller gets the
    // error.
    if (!(transfer.done && transfer.failure.empty() && transfer.result == CURLE_OK))
      return util::fail(transfer.error_text());
    if (before == 0)
      return std::optional<std::string>();
    // The body ended cleanly without a final LF: "a\nb" gives "a", then "b", then nothing.
    std::string line = transfer.take(before);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    return std::optional<std::string>(std::move(line));
  }
}

// Sets no size limit, and a failure midway discards what was collected.
util::Result<std::string> Response::read_all() {
  std::string body;
  while (true) {
    auto chunk = read_chunk(1 << 20);
    if (!chunk)
      return std::move(chunk).take_error();
    if (!*chunk)
      return body;
    body += **chunk;
  }
}

util::Result<std::optional<std::string>> Response::read_all_within(std::uint64_t max_bytes) {
  std::string body;
  while (true) {
    auto chunk = read_chunk(1 << 20);
    if (!chunk)
      return std::move(chunk).take_error();
    if (!*chunk)
      return std::optional<std::string>(std::move(body));
    body += **chunk;
    // A body of exactly `max_bytes` is still returned. Checking after each piece means at most one
    // chunk of up to 1 MiB is held beyond the limit.
    if (body.size() > max_bytes)
      return std::optional<std::string>();
  }
}

// libcurl's setup must come before any handle is created; since send() needs a Client, going
// through here ensures that order.
util::Result<Client> Client::create(ClientSettings settings) {
  if (auto initialised = global_init(); !initialised)
    return std::move(initialised).take_error();
  return Client(settings);
}

util::Result<Response> Client::send(Request request) const {
  auto transfer = std::make_unique<Response::Transfer>();
  transfer->settings = settings_;
  transfer->request = std::move(request);
  // This ties the Response to the calling thread: libcurl does not allow two threads to use one
  // multi handle at once, so the body must be read where the request was sent.
  transfer->multi = thread_multi();
  transfer->easy.reset(curl_easy_init());
  if (!transfer->multi || !transfer->easy)
    return util::fail("cannot create an HTTP transfer");
  if (auto built = transfer->build(); !built)
    return std::move(built).take_error();
  if (const CURLMcode code = curl_multi_add_handle(transfer->multi.get(), transfer->easy.get());
      code != CURLM_OK)
    return util::fail(curl_multi_strerror(code));
  transfer->attached = true;
  transfer->last_activity = Clock::now();
  transfer->drive([&] { return transfer->head_complete; });
  // A transfer that failed after its head arrived still gives a Response; the failure shows up
  // when the body is read.
  if (!transfer->head_complete)
    return util::fail(transfer->error_text());
  return Response(std::move(transfer));
}

}  // namespace purrlo::cloud::http
