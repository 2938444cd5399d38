/*
 * Exercises the HTTP client mostly over real loopback connections and checks the status, headers,
 * body pieces and error texts that a caller gets back. Ordinary exchanges register handlers on an
 * httplib server, while tests of framing, timing and broken connections write raw response bytes
 * from a scripted socket handler. A request goes through make_client and send, which yields a
 * response once the final head has arrived, or an error. The body is then pulled with read_chunk,
 * read_line, read_all or read_all_within. A fault before the end of the head therefore surfaces in
 * send, and a later one in a read.
 */
#include "cloud/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cloud/endpoints.h"
#include "loopback_servers.h"

namespace purrlo::cloud::http {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnvironment;
using testing_support::ScriptedSocketServer;
using testing_support::TemporaryDirectory;

// The default limits are 2000 ms to connect and 5000 ms as the time limit; timing tests pass
// shorter ones. The check is an EXPECT because the ASSERT macros return without a value, which a
// function returning a Client cannot do.
Client make_client(ClientSettings settings = {Milliseconds(2000), Milliseconds(5000)}) {
  auto client = Client::create(settings);
  EXPECT_TRUE(client.ok());
  return std::move(*client);
}

// Frames data as one HTTP chunk: the length in hexadecimal, a line break, the bytes, and another
// line break. The 13 bytes of "data: one\r\nda" are thus announced as "d". Empty data would give
// "0\r\n\r\n", which is the end-of-body marker, so a body piece must not be empty.
std::string chunk(std::string_view data) {
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

// There is no Content-Length here, so the client learns where the body ends only from the
// zero-length chunk. A handler that stops without sending that chunk leaves the body unfinished.
constexpr const char* kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// The last two cases pin the fallback: a code inside the 5xx range without a phrase (599) and a
// number that is no HTTP status (42) both give an empty phrase.
TEST(ReasonPhrase, gives_the_standard_phrase_for_each_code) {
  const std::vector<std::pair<int, std::string>> cases{{200, "OK"},
                                                       {203, "Non-Authoritative Information"},
                                                       {206, "Partial Content"},
                                                       {401, "Unauthorized"},
                                                       {404, "Not Found"},
                                                       {416, "Range Not Satisfiable"},
                                                       {429, "Too Many Requests"},
                                                       {500, "Internal Server Error"},
                                                       {503, "Service Unavailable"},
                                                       {504, "Gateway Timeout"},
                                                       {599, ""},
                                                       {42, ""}};
  for (const auto& [code, phrase] : cases)
    EXPECT_EQ(reason_phrase(code), phrase) << code;
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // Without a phrase the text is the bare number, with no trailing space.
  EXPECT_EQ(status_text(599), "599");
}

TEST(StatusErrorText, names_the_status_and_the_address) {
  // The wording follows the class of the code: 404 is a client error and 503 a server error.
  EXPECT_EQ(status_error_text(404, "http://h/x"),
            "HTTP status client error (404 Not Found) for url (http://h/x)");
  EXPECT_EQ(status_error_text(503, "http://h/"),
            "HTTP status server error (503 Service Unavailable) for url (http://h/)");
}

TEST(ClientProfiles, carry_the_fixed_limits) {
  struct Case {
    ClientSettings settings;
    // Both expectations are in milliseconds; nullopt means the profile must leave that limit
    // unset.
    std::optional<long> connect_ms;
    std::optional<long> time_ms;
  };
  const std::vector<Case> cases{
      {login_client_settings(), 6000, 12000},
      {ai_client_settings(), 8000, 30000},
      {media_client_settings(), std::nullopt, 10000},
      {animation_download_client_settings(), 8000, 900000},
  };
  // The media profile is the one that must have no connect limit, so presence is compared before
  // any value. The animation download gets 900000 ms, which is 15 minutes, against 10 to 30
  // seconds for the others.
  for (const auto& test : cases) {
    EXPECT_EQ(test.settings.connect_limit.has_value(), test.connect_ms.has_value());
    if (test.connect_ms) {
      EXPECT_EQ(test.settings.connect_limit->count(), *test.connect_ms);
    }
    // This one is fatal because the next line dereferences the optional.
    ASSERT_TRUE(test.settings.time_limit.has_value());
    EXPECT_EQ(test.settings.time_limit->count(), *test.time_ms);
  }
}

TEST(HttpClient, sends_headers_and_reads_status_headers_and_body) {
  FakeHttpServer server;
  std::string seen_header;
  server.server.Get("/hello", [&](const httplib::Request& request, httplib::Response& response) {
    seen_header = request.get_header_value("X-Probe");
    response.status = 418;
    // Blanks around a header value are not part of it, so the response must hand out "spaced
    // value".
    response.set_header("X-Answer", "  spaced value ");
    response.set_content("body bytes", "text/plain");
  });
  auto response =
      make_client().send(Request::get(server.origin() + "/hello").header("X-Probe", "1"));
  // A 418 is still a successful send: ok() says that an exchange took place, and is_success()
  // judges the status.
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(seen_header, "1");
  EXPECT_EQ(response->status(), 418);
  EXPECT_FALSE(response->is_success());
  // The lookup uses lower case although the server wrote X-Answer, since header names are
  // case-insensitive.
  EXPECT_EQ(response->header("x-answer"), "spaced value");
  EXPECT_EQ(response->header("Content-Type"), "text/plain");
  EXPECT_EQ(response->content_length(), 10u);
  EXPECT_EQ(response->status_error_text(),
            "HTTP status client error (418 I'm a teapot) for url (" + server.origin() + "/hello)");
  EXPECT_EQ(response->read_all().value(), "body bytes");
}

// The token is tied to the origin named by the environment variable. A request to any other origin
// still goes out, but without its Authorization header.
TEST(HttpClient, sends_the_bearer_token_only_to_the_ai_origin) {
  FakeHttpServer server;
  std::vector<std::string> authorizations;
  server.server.Get("/api/user", [&](const httplib::Request& request, httplib::Response& response) {
    authorizations.push_back(
        request.has_header("Authorization") ? request.get_header_value("Authorization") : "<none>");
    response.set_content("{}", "application/json");
  });
  // One request object serves both sends, so the outcome depends on the environment at that time
  // and not on when the request was built. The leading blank in the token shows that it is passed
  // on unaltered, hence the two blanks after Bearer in the expected value.
  const auto request = Request::get(server.origin() + "/api/user").bearer(" tok.en");
  {
    // The trailing slash must not spoil the match between the configured address and the origin of
    // the request.
    ScopedEnvironment environment(kAiServerUrlVariable, server.origin() + "/");
    ASSERT_TRUE(make_client().send(request).ok());
  }
  {
    ScopedEnvironment environment(kAiServerUrlVariable, "http://127.0.0.1:1");
    ASSERT_TRUE(make_client().send(request).ok());
  }
  EXPECT_EQ(authorizations, (std::vector<std::string>{"Bearer  tok.en", "<none>"}));
}

TEST(HttpClient, posts_json_with_ascending_keys) {
  FakeHttpServer server;
  std::string body, content_type, expect;
  server.server.Post("/json", [&](const httplib::Request& request, httplib::Response& response) {
    body = request.body;
    content_type = request.get_header_value("Content-Type");
    expect = request.get_header_value("Expect");
    response.set_content("{}", "application/json");
  });
  const nlohmann::json value{{"zeta", 1}, {"alpha", "桌面"}, {"mid", nullptr}};
  auto response = make_client().send(Request::post_json(server.origin() + "/json", value));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(body, R"({"alpha":"桌面","mid":null,"zeta":1})");
  EXPECT_EQ(content_type, "application/json");
  // An absent header reads as an empty string, so this checks that no Expect was sent. With
  // "Expect: 100-continue" a client may hold back the body while it waits for an interim answer.
  EXPECT_EQ(expect, "");
}

TEST(HttpClient, posts_multipart_parts_from_memory_and_from_disk) {
  TemporaryDirectory directory;
  const auto file = directory.path() / "on-disk-name.bin";
  // The file is written in a scope of its own just below, so the stream is flushed and closed
  // before the upload reads it.
  const std::string file_bytes(200000, 'x');
  { std::ofstream(file, std::ios::binary) << file_bytes; }
  FakeHttpServer server;
  std::vector<std::tuple<std::string, std::string, std::string, std::size_t>> parts;
  server.server.Post("/upload", [&](const httplib::Request& request, httplib::Response& response) {
    for (const auto& [name, part] : request.files)
      parts.emplace_back(name, part.filename, part.content_type, part.content.size());
    response.set_content("{}", "application/json");
  });
  // The file part carries a name that differs from the one on disk; the server must see photo.JPG
  // and never on-disk-name.bin. The second part takes its bytes from data and leaves out both file
  // name and type.
  std::vector<MultipartPart> form{
      {.name = "pics", .file_name = "photo.JPG", .content_type = "image/jpeg", .data = "",
       .file = file},
      {.name = "note", .file_name = "", .content_type = "", .data = "hi", .file = std::nullopt},
  };
  auto response = make_client().send(Request::post_multipart(server.origin() + "/upload", form));
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_EQ(parts.size(), 2u);
  // Sorting compares the part name first, which puts note before pics whatever order the server
  // stored them in.
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts[0], std::make_tuple("note", "", "", std::size_t{2}));
  EXPECT_EQ(parts[1], std::make_tuple("pics", "photo.JPG", "image/jpeg", file_bytes.size()));
}

TEST(HttpClient, reads_a_byte_range_in_bounded_chunks) {
  const std::string content = "0123456789abcdefghij";
  std::string range;
  std::mutex range_lock;
  ScriptedSocketServer server([&](int socket, const std::string& request) {
    {
      std::lock_guard lock(range_lock);
      // The value starts 7 characters after the match, the length of "Range: ", and runs up to the
      // line break. It is recorded before any byte of the answer goes out, so it is in place when
      // send returns.
      const auto at = request.find("Range: ");
      if (at != std::string::npos)
        range = request.substr(at + 7, request.find("\r\n", at) - at - 7);
    }
    ScriptedSocketServer::send_text(
        socket,
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-19/20\r\n"
        "Content-Length: 15\r\n\r\n" +
            content.substr(5));
  });
  auto response =
      make_client().send(Request::get(server.origin() + "/bundle.zip").header("Range", "bytes=5-"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(range, "bytes=5-");
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(response->header("Content-Range"), "bytes 5-19/20");
  // Bytes 5 to 19 inclusive are 15 bytes; the length is that of the part sent, not the full 20.
  EXPECT_EQ(response->content_length(), 15u);
  std::string received;
  while (true) {
    // The argument is an upper bound on each piece, so the 15 bytes need at least four reads. The
    // end of the body is an empty optional, which is why a piece that is present must hold at
    // least one byte.
    auto piece = response->read_chunk(4);
    ASSERT_TRUE(piece.ok()) << piece.error();
    if (!*piece)
      break;
    EXPECT_LE((*piece)->size(), 4u);
    EXPECT_FALSE((*piece)->empty());
    received += **piece;
  }
  EXPECT_EQ(received, content.substr(5));
}

TEST(HttpClient, reads_a_stream_line_by_line_across_packet_boundaries) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket, kChunkedHead);
    // The pieces split a line in the middle and mix both line endings. "da" and "ta: two" must be
    // joined, "\r\n" and "\n" must both be stripped, the lone "\n" must yield an empty line, and
    // "last" must be delivered although no line break follows it.
    for (const char* piece : {"data: one\r\nda", "ta: two\n", "\n: comment\r\n", "last"}) {
      ScriptedSocketServer::send_text(socket, chunk(piece));
      // The pause makes the pieces likely to arrive in separate reads instead of one merged
      // buffer.
      std::this_thread::sleep_for(30ms);
    }
    ScriptedSocketServer::send_text(socket, "0\r\n\r\n");
  });
  auto response = make_client().send(Request::get(server.origin() + "/stream"));
  ASSERT_TRUE(response.ok()) << response.error();
  std::vector<std::string> lines;
  while (true) {
    auto line = response->read_line();
    ASSERT_TRUE(line.ok()) << line.error();
    // End of stream is an empty optional; a blank line is an optional that holds an empty string,
    // so the loop carries on past it.
    if (!*line)
      break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"data: one", "data: two", "", ": comment", "last"}));
}

// Once the head is in, the time limit bounds the silence between pieces and not the whole
// transfer. Each gap here is about 150 ms, well under 400 ms.
TEST(HttpClient, a_stream_that_keeps_delivering_outlives_the_time_limit) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket, kChunkedHead);
    for (int index = 0; index < 8; ++index) {
      std::this_thread::sleep_for(150ms);
      ScriptedSocketServer::send_text(socket, chunk("data: " + std::to_string(index) + "\n"));
    }
    ScriptedSocketServer::send_text(socket, "0\r\n\r\n");
  });
  // 8 pieces 150 ms apart take about three times the 400 ms limit.
  auto response = make_client({Milliseconds(2000), Milliseconds(400)})
                      .send(Request::get(server.origin() + "/stream"));
  ASSERT_TRUE(response.ok()) << response.error();
  int lines = 0;
  while (true) {
    auto line = response->read_line();
    ASSERT_TRUE(line.ok()) << line.error();
    if (!*line)
      break;
    // The count of lines read so far doubles as the index expected in the next one, so a lost or
    // repeated line shows up here.
    EXPECT_EQ(**line, "data: " + std::to_string(lines));
    ++lines;
  }
  EXPECT_EQ(lines, 8);
}

TEST(HttpClient, a_silence_after_the_head_longer_than_the_limit_ends_the_body) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket, kChunkedHead);
    ScriptedSocketServer::send_text(socket, chunk("data: first\n"));
    // The handler stays in its sleep, well past the 300 ms limit, so the body has to end through
    // the client's timer and not through the server finishing.
    std::this_thread::sleep_for(3s);
  });
  auto response = make_client({Milliseconds(2000), Milliseconds(300)})
                      .send(Request::get(server.origin() + "/stream"));
  ASSERT_TRUE(response.ok()) << response.error();
  auto first = response->read_line();
  ASSERT_TRUE(first.ok()) << first.error();
  // Data that came before the silence is still delivered; the timeout hits only the read that
  // waits for more.
  EXPECT_EQ(first->value_or("<end>"), "data: first");
  auto second = response->read_line();
  ASSERT_FALSE(second.ok());
  // "no data for" marks a timeout in the body, while one before the head is complete reads "no
  // response within".
  EXPECT_EQ(second.error(), "operation timed out: no data for 300 ms");
}

// The handler takes the request and writes nothing, so the limit expires inside send and there is
// never a response to read.
TEST(HttpClient, no_response_head_within_the_limit_fails_the_send) {
  ScriptedSocketServer server([](int, const std::string&) { std::this_thread::sleep_for(3s); });
  auto response = make_client({Milliseconds(2000), Milliseconds(300)})
                      .send(Request::get(server.origin() + "/slow"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "operation timed out: no response within 300 ms");
}

// Until the head is complete the limit covers the whole wait, unlike the body, where each arrival
// starts it afresh. With a line every 100 ms the 400 ms run out after about four of the twenty
// lines.
TEST(HttpClient, a_head_trickled_line_by_line_cannot_outlast_the_limit) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    // The complete 102 head comes first to show that an interim response neither satisfies the
    // wait nor extends it.
    ScriptedSocketServer::send_text(socket, "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n");
    // A header line every 100 ms for 2 s: never a silence as long as the 400 ms limit.
    for (int line = 0; line < 20; ++line) {
      std::this_thread::sleep_for(100ms);
      ScriptedSocketServer::send_text(socket, "X-Pad-" + std::to_string(line) + ": 1\r\n");
    }
    ScriptedSocketServer::send_text(socket, "Content-Length: 2\r\n\r\nok");
  });
  auto response = make_client({Milliseconds(2000), Milliseconds(400)})
                      .send(Request::get(server.origin() + "/trickle"));
  // The status is read only when the assertion fails, which is exactly when there is a response to
  // ask.
  ASSERT_FALSE(response.ok()) << "status " << response->status();
  EXPECT_EQ(response.error(), "operation timed out: no response within 400 ms");
}

TEST(HttpClient, the_connect_limit_bounds_a_connection_that_is_never_accepted) {
  // A listener with a full accept queue drops further connection attempts.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever accepts from this listener, and a backlog of 0 keeps its queue as short as
  // possible, so a few connections fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  // The port was left at zero for the kernel to choose; getsockname reads the chosen one back for
  // the fillers and the address below.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int index = 0; index < 4; ++index) {
    // The fillers are non-blocking so that connect returns at once even for those that no longer
    // fit in the queue.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  // The pause gives the fillers' handshakes time to fill the queue before the client tries.
  std::this_thread::sleep_for(100ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  // The time limit alone would fail with its own text after 20 s.
  auto response = make_client({Milliseconds(300), Milliseconds(20000)}).send(Request::get(url));
  // The sockets are closed before the assertions, since a failing ASSERT leaves the test at once.
  for (const int filler : fillers)
    ::close(filler);
  ::close(listener);
  ASSERT_FALSE(response.ok());
  // "operation timed out" is how the client's own time limit reads, so its absence shows that the
  // connect limit fired. The search below drops the first letter to match both "Timeout" and
  // "timeout".
  EXPECT_EQ(response.error().find("operation timed out"), std::string::npos) << response.error();
  EXPECT_NE(response.error().find("imeout"), std::string::npos) << response.error();
}

TEST(HttpClient, a_refused_connection_fails_the_send_with_the_client_text) {
  // Nobody listens on port 1 of the loopback.
  auto response = make_client().send(Request::get("http://127.0.0.1:1/"));
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("127.0.0.1"), std::string::npos) << response.error();
}

TEST(HttpClient, a_truncated_body_hands_out_what_arrived_then_fails) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket,
                                    "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  });
  auto response = make_client().send(Request::get(server.origin() + "/cut"));
  ASSERT_TRUE(response.ok()) << response.error();
  auto first = response->read_chunk();
  ASSERT_TRUE(first.ok()) << first.error();
  // The ten bytes that did arrive are handed out first. The next read must be an error and not an
  // empty optional, which would pass off 10 of 100 bytes as a complete body.
  EXPECT_EQ(first->value_or(""), "0123456789");
  EXPECT_FALSE(response->read_chunk().ok());

  auto again = make_client().send(Request::get(server.origin() + "/cut"));
  ASSERT_TRUE(again.ok());
  // read_all has no way to hand out a partial body, so the same cut makes the whole call fail.
  EXPECT_FALSE(again->read_all().ok());
}

TEST(HttpClient, a_reset_connection_fails_the_send) {
  ScriptedSocketServer server(
      [](int socket, const std::string&) { ScriptedSocketServer::reset(socket); });
  auto response = make_client().send(Request::get(server.origin() + "/reset"));
  ASSERT_FALSE(response.ok());
  EXPECT_FALSE(response.error().empty());
}

TEST(HttpClient, an_interim_response_is_skipped) {
  ScriptedSocketServer server([](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket,
                                    "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
                                    "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
  });
  auto response = make_client().send(Request::get(server.origin() + "/"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status(), 201);
  // Headers of the interim response are dropped with it and do not leak into the final one.
  EXPECT_EQ(response->header("X-Early"), std::nullopt);
  EXPECT_EQ(response->read_all().value(), "ok");
}

TEST(HttpClient, refuses_line_breaks_in_headers_before_sending_anything) {
  ScriptedSocketServer server([](int, const std::string&) {});
  // A line break in a value would let the rest be read as a separate header, both in a plain
  // header and in the bearer token. The third case breaks the name instead, as a header name may
  // not contain a blank.
  const std::vector<Request> requests{
      Request::get(server.origin() + "/").header("X-A", "a\r\nX-Injected: 1"),
      Request::get(server.origin() + "/").bearer("secret\nX-Injected: 1"),
      Request::get(server.origin() + "/").header("Bad Name", "a"),
  };
  for (const auto& request : requests) {
    auto response = make_client().send(request);
    ASSERT_FALSE(response.ok());
    // The error must not quote the token, since error texts tend to end up in logs.
    EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
  }
  // No connection was even opened, so the refusal comes before any network work.
  EXPECT_EQ(server.accepted(), 0);
}

// A file address names something on the local disk, so it must fail instead of yielding that
// file's content.
TEST(HttpClient, refuses_schemes_other_than_http_and_https) {
  auto response = make_client().send(Request::get("file:///etc/hostname"));
  EXPECT_FALSE(response.ok());
}

TEST(HttpClient, reads_a_whole_body_within_a_size_limit) {
  FakeHttpServer server;
  server.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(100, 'b'), "application/octet-stream");
  });
  const auto client = make_client();
  auto exact = client.send(Request::get(server.origin() + "/"));
  ASSERT_TRUE(exact.ok());
  // The limit is inclusive: 100 bytes fit a limit of 100.
  EXPECT_EQ(exact->read_all_within(100).value(), std::string(100, 'b'));
  auto over = client.send(Request::get(server.origin() + "/"));
  ASSERT_TRUE(over.ok());
  // One byte too many is not an error but a successful result holding nullopt, so callers must
  // check both levels.
  EXPECT_EQ(over->read_all_within(99).value(), std::nullopt);
}

}  // namespace
}  // namespace purrlo::cloud::http
