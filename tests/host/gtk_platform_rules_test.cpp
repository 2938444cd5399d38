/*
 * Feeds strings, numbers and rectangles to the rules of the GTK platform and compares what comes
 * back; nothing here opens a window or runs a page. Most tests walk a table of cases and print the
 * failing row. The rules fall into groups: how pages are painted, what the web processes may
 * reach, how page messages are read and answered, and how window frames are asked for.
 * PageRestarts and FrameRequests keep state between calls and are told the time by the caller, so
 * in their tests the order of calls and the times passed are part of the case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/gtk/rules/bridge_rules.h"
#include "platform/gtk/rules/compositing.h"
#include "platform/gtk/rules/file_patterns.h"
#include "platform/gtk/rules/frame_requests.h"
#include "platform/gtk/rules/web_sandbox.h"
#include "platform/gtk/rules/xdg_directories.h"

namespace purrlo::platform {
namespace {

using nlohmann::json;

// Both conditions are needed: a hardware driver and direct rendering. One hardware driver among
// virtual ones is enough, as {"vgem", "nouveau"} shows, and an empty driver name counts as no
// hardware.
TEST(GlCompositing, only_a_hardware_gpu_the_display_can_reach_turns_it_on) {
  struct Case {
    std::vector<std::string> drivers;
    bool direct_rendering;
    bool expected;
  };
  const Case cases[] = {
      {{"i915"}, true, true},
      {{"amdgpu"}, true, true},
      {{"vgem", "nouveau"}, true, true},
      // Xvfb or a remote display: no direct rendering, whatever the machine holds.
      {{"i915"}, false, false},
      // No render node, or only virtual and software ones.
      {{}, true, false},
      {{"vgem"}, true, false},
      {{"virtio_gpu", "vmwgfx", "simpledrm"}, true, false},
      {{""}, true, false},
  };
  for (const auto& each : cases) {
    // The driver list may be empty, and front() on an empty vector is undefined behaviour, hence
    // the "(none)" label.
    EXPECT_EQ(gl_compositing_pays_off({each.drivers, each.direct_rendering}), each.expected)
        << (each.drivers.empty() ? "(none)" : each.drivers.front()) << " " << each.direct_rendering;
  }
}

// The answer is not monotonic in the version: true at 2.44, false from 2.46 through 2.52, true
// again from 2.54. A single "at least" comparison cannot express it. The table has no odd minor
// versions, so it does not fix where between 2.44 and 2.46, or between 2.52 and 2.54, the answer
// flips.
TEST(GlCompositing, web_engines_that_smear_see_through_paints_keep_it_on) {
  struct Case {
    unsigned major, minor;
    bool keeps_transparency;
  };
  const Case cases[] = {
      {2, 44, true}, {2, 46, false}, {2, 50, false}, {2, 52, false},
      {2, 54, true}, {2, 56, true},  {3, 0, true},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(software_painting_keeps_transparency(each.major, each.minor), each.keeps_transparency)
        << each.major << "." << each.minor;
  }
}

// The two results are separate choices. In these rows cpu_drawing is true exactly when no hardware
// GPU can be reached, while gl_compositing is also true without one if the engine version smears.
// So {"virtio_gpu"} at 2.52 gives true for both: the CPU draws and GL puts the layers together.
TEST(GlCompositing, without_a_hardware_gpu_the_cpu_draws_and_gl_at_most_composites) {
  struct Case {
    std::vector<std::string> drivers;
    bool direct_rendering;
    unsigned major, minor;
    bool gl_compositing, cpu_drawing;
  };
  const Case cases[] = {
      // A GPU the display can reach: it composites and draws, whatever the engine.
      {{"i915"}, true, 2, 50, true, false},
      {{"amdgpu"}, true, 2, 44, true, false},
      // The software rasteriser only composites where the engine smears without it.
      {{}, false, 2, 50, true, true},
      {{"i915"}, false, 2, 46, true, true},
      {{"virtio_gpu"}, true, 2, 52, true, true},
      // Elsewhere nothing goes through GL.
      {{}, false, 2, 44, false, true},
      {{"vgem"}, true, 2, 54, false, true},
  };
  for (const auto& each : cases) {
    const auto painting =
        choose_web_painting({each.drivers, each.direct_rendering}, each.major, each.minor);
    const std::string label = (each.drivers.empty() ? "(none)" : each.drivers.front()) + " " +
                              std::to_string(each.major) + "." + std::to_string(each.minor);
    EXPECT_EQ(painting.gl_compositing, each.gl_compositing) << label;
    EXPECT_EQ(painting.cpu_drawing, each.cpu_drawing) << label;
  }
}

TEST(GlCompositing, without_a_compositor_only_a_hardware_gpu_turns_it_on) {
  struct Case {
    std::vector<std::string> drivers;
    bool direct_rendering;
    unsigned major, minor;
    bool gl_compositing, cpu_drawing;
  };
  // The window is cut to its opaque pixels there: what the smearing engines leave in see-through
  // pixels never shows, so the software rasteriser is not needed.
  const Case cases[] = {
      {{}, false, 2, 50, false, true},
      {{"virtio_gpu"}, true, 2, 46, false, true},
      {{}, false, 2, 44, false, true},
      {{"i915"}, true, 2, 50, true, false},
  };
  for (const auto& each : cases) {
    DisplayGraphics graphics{each.drivers, each.direct_rendering};
    // The two values above leave this field at its default, so it has to be changed by hand. It is
    // what makes the first row differ from the test before: no driver at 2.50 gave GL compositing
    // there and gives none here.
    graphics.composited = false;
    const auto painting = choose_web_painting(graphics, each.major, each.minor);
    EXPECT_EQ(painting.gl_compositing, each.gl_compositing) << each.major << "." << each.minor;
    // Drawing by the CPU is chosen by the GPU alone: it is fixed for the web processes at start.
    EXPECT_EQ(painting.cpu_drawing, each.cpu_drawing) << each.major << "." << each.minor;
  }
}

TEST(PageRestarts, three_a_minute_then_none_until_the_oldest_is_a_minute_old) {
  using std::chrono::seconds;
  // Time is passed in, so any fixed starting point will do and the test covers minutes without
  // sleeping.
  const std::chrono::steady_clock::time_point start{};
  PageRestarts restarts;
  EXPECT_TRUE(restarts.take(start));
  EXPECT_TRUE(restarts.take(start + seconds(10)));
  EXPECT_TRUE(restarts.take(start + seconds(20)));
  EXPECT_FALSE(restarts.take(start + seconds(30)));
  EXPECT_FALSE(restarts.take(start + seconds(59)));
  // The first has aged out; the refused ones never counted.
  EXPECT_TRUE(restarts.take(start + seconds(60)));
  // At 60 seconds the restart from 0 stopped counting, so an age of exactly one minute is already
  // old enough. That leaves 10, 20 and the new 60, which fill the three places again at 61. By 200
  // all of them have aged out.
  EXPECT_FALSE(restarts.take(start + seconds(61)));
  EXPECT_TRUE(restarts.take(start + seconds(200)));
}

TEST(WebSandbox, a_wayland_socket_named_by_its_full_path_is_added_to_the_sandbox) {
  struct Case {
    bool wayland_in_use;
    std::string_view wayland_display;
    std::optional<std::string> expected;
  };
  // The path is normalised before it is judged. That is why "//run/user/7/../7/nested" comes back
  // tidied, and why "/sys/../dev/wayland" is refused as a path under /dev. The refused folders
  // match as whole path components, so "/system/wayland-1" passes although it begins with "/sys".
  const Case cases[] = {
      {true, "/tmp/session-1/wayland-1", "/tmp/session-1/wayland-1"},
      {true, "//run/user/7/../7/nested", "/run/user/7/nested"},
      // A plain name inside the runtime folder: WebKit binds that itself.
      {true, "wayland-0", std::nullopt},
      {true, "", std::nullopt},
      // On X11 (XWayland included) the web processes never speak Wayland.
      {false, "/tmp/session-1/wayland-1", std::nullopt},
      // Paths WebKit will not take into a sandbox.
      {true, "/", std::nullopt},
      {true, "/proc/self/fd/3", std::nullopt},
      {true, "/dev/shm/wayland-1", std::nullopt},
      {true, "/sys/../dev/wayland", std::nullopt},
      {true, "/system/wayland-1", "/system/wayland-1"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(wayland_socket_for_sandbox(each.wayland_in_use, each.wayland_display), each.expected)
        << each.wayland_display << " " << each.wayland_in_use;
  }
}

TEST(XdgDirectories, application_folders_sit_in_each_base_and_logs_in_data) {
  auto directories =
      xdg_user_directories({"/home/ana/.local/share", "/home/ana/.config", "/home/ana/.cache"},
                           "example.purrlo.desktop");
  ASSERT_TRUE(directories.ok()) << directories.error();
  EXPECT_EQ(directories->data, "/home/ana/.local/share/example.purrlo.desktop");
  EXPECT_EQ(directories->config, "/home/ana/.config/example.purrlo.desktop");
  EXPECT_EQ(directories->cache, "/home/ana/.cache/example.purrlo.desktop");
  EXPECT_EQ(directories->log, "/home/ana/.local/share/example.purrlo.desktop/logs");
}

TEST(XdgDirectories, unusable_bases_and_identifiers_are_refused) {
  const XdgBaseDirectories good{"/d", "/c", "/k"};
  struct Case {
    XdgBaseDirectories bases;
    std::string application_id;
  };
  // The first three rows each spoil one base, so every base has to be checked for being an
  // absolute path. The others spoil the identifier, which must be a single ordinary folder name:
  // "..", "." or "a/b" would lead to a different folder. The explicit length 3 keeps the NUL byte
  // in the string; without it the identifier would be just "a".
  const Case cases[] = {
      {{"", "/c", "/k"}, "app"},
      {{"/d", "relative/config", "/k"}, "app"},
      {{"/d", "/c", "k"}, "app"},
      {good, ""},
      {good, ".."},
      {good, "."},
      {good, "a/b"},
      {good, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    auto directories = xdg_user_directories(c.bases, c.application_id);
    EXPECT_FALSE(directories.ok()) << c.bases.data_home << " " << c.bases.config_home << " "
                                   << c.bases.cache_home << " id=" << c.application_id;
  }
}

TEST(BridgeMessage, reads_id_command_and_arguments) {
  auto message = parse_bridge_message(
      R"({"id":7,"command":"resize_pet_window","args":{"width":300,"height":280}})");
  ASSERT_TRUE(message.ok()) << message.error();
  // The id is kept as JSON text, not as a decoded value. A number gives 7 and a string keeps its
  // quotes, so reply_script can hand it back to the page with its type unchanged.
  EXPECT_EQ(message->id_json, "7");
  EXPECT_EQ(message->command, "resize_pet_window");
  // Compared as parsed JSON, so the order of keys and the spacing in args_json are left free.
  EXPECT_EQ(json::parse(message->args_json), json({{"width", 300}, {"height", 280}}));

  // Absent arguments and null arguments both turn into an empty object, so a command handler can
  // expect an object in either case.
  auto string_id = parse_bridge_message(R"({"id":"call-1","command":"x"})");
  ASSERT_TRUE(string_id.ok());
  EXPECT_EQ(string_id->id_json, "\"call-1\"");
  EXPECT_EQ(string_id->args_json, "{}");

  auto null_args = parse_bridge_message(R"({"id":1,"command":"x","args":null})");
  ASSERT_TRUE(null_args.ok());
  EXPECT_EQ(null_args->args_json, "{}");

  // A notice: run, never answered.
  auto notice = parse_bridge_message(R"({"id":null,"command":"toolkit:picture_shown","args":{}})");
  ASSERT_TRUE(notice.ok());
  EXPECT_EQ(notice->id_json, "");
  EXPECT_EQ(notice->command, "toolkit:picture_shown");

  // Not an object: passed on for the dispatcher to reject with its own message.
  auto list_args = parse_bridge_message(R"({"id":1,"command":"x","args":[1]})");
  ASSERT_TRUE(list_args.ok());
  EXPECT_EQ(list_args->args_json, "[1]");
}

// A missing id is refused here, although an explicit null id is accepted as a notice. Objects and
// arrays are no valid ids, and the command has to be a non-empty string.
TEST(BridgeMessage, malformed_messages_are_refused) {
  for (const char* text : {"", "null", "[]", "\"text\"", "{", R"({"command":"x"})",
                           R"({"id":{},"command":"x"})", R"({"id":[1],"command":"x"})",
                           R"({"id":1})", R"({"id":1,"command":""})", R"({"id":1,"command":5})"}) {
    EXPECT_FALSE(parse_bridge_message(text).ok()) << text;
  }
}

TEST(BridgeMessage, lone_surrogates_and_broken_bytes_become_replacement_characters) {
  struct Case {
    std::string text;
    std::string well_formed;
  };
  const std::vector<Case> cases{
      {R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},  // a pair stays
      {R"({"t":"cut \ud83d"})", R"({"t":"cut \ufffd"})"},
      {R"({"t":"\ude00 tail"})", R"({"t":"\ufffd tail"})"},
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {R"({"t":"\\ud83d"})", R"({"t":"\\ud83d"})"},  // an escaped backslash, then text
      {"{\"t\":\"\xED\xA0\xBD\"}", "{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"{\"t\":\"\xF0\x9F\x98\"}", "{\"t\":\"\xEF\xBF\xBD\"}"},
      {"{\"t\":\"猫\xF0\x9F\x98\x80\"}", "{\"t\":\"猫\xF0\x9F\x98\x80\"}"},
      {R"({"t":"\u12"})", R"({"t":"\u12"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(well_formed_message_text(c.text), c.well_formed) << c.text;
}

TEST(BridgeMessage, a_call_with_a_lone_surrogate_is_answered_with_a_rejection) {
  const std::string cut_title =
      R"({"id":12,"command":"toolkit:window_set_title","args":{"title":"小橘\ud83d"}})";
  // The host cannot read it as it stands...
  EXPECT_FALSE(parse_bridge_message(cut_title).ok());
  // ...but knows whom to answer, and says why.
  const auto rejection = unreadable_message_rejection(cut_title);
  // The pair holds the id as JSON text, ready for a reply, and the message, which names the
  // command so that the page's author can find the failing call.
  ASSERT_TRUE(rejection.has_value());
  EXPECT_EQ(rejection->first, "12");
  EXPECT_NE(rejection->second.find("toolkit:window_set_title"), std::string::npos);

  const auto raw_bytes = unreadable_message_rejection(
      "{\"id\":\"a\",\"command\":\"x\",\"args\":{\"t\":\"\xED\xA0\xBD\"}}");
  ASSERT_TRUE(raw_bytes.has_value());
  EXPECT_EQ(raw_bytes->first, "\"a\"");
  // No id, no one to answer.
  EXPECT_FALSE(unreadable_message_rejection(R"({"command":"x","args":{"t":"\ud83d"}})"));
  EXPECT_FALSE(
      unreadable_message_rejection(R"({"id":null,"command":"x","args":{"t":"\ud83d"}})"));
  // A closing brace is missing here, so the text is still not JSON once the surrogate is replaced,
  // and no id can be read from it.
  EXPECT_FALSE(unreadable_message_rejection(R"({"id":1,"command":"x","args":{"t":"\ud83d"})"));
}

TEST(AppAddresses, only_the_app_origin_counts) {
  struct Case {
    const char* address;
    bool app;
  };
  const Case cases[] = {
      {"purrlo://localhost/index.html", true},
      {"purrlo://localhost/", true},
      {"purrlo://localhost.evil.example/index.html", false},
      {"purrlo://other/index.html", false},
      {"purrlo://localhost", false},
      {"asset://localhost/%2Ftmp%2Fa.png", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_app_address(c.address), c.app) << c.address;
}

// The second argument is the address the host itself is loading, if any. An outside address must
// equal it exactly; another file on the same host is refused. App pages pass whatever it holds.
TEST(Navigation, app_pages_always_and_other_addresses_only_as_the_hosts_own_load) {
  const std::optional<std::string> none;
  const std::optional<std::string> video = "https://media.example/clip.mp4";
  EXPECT_TRUE(navigation_allowed("purrlo://localhost/chat.html", none));
  EXPECT_TRUE(navigation_allowed("purrlo://localhost/index.html#panel", video));
  EXPECT_FALSE(navigation_allowed("http://127.0.0.1:8000/", none));
  EXPECT_FALSE(navigation_allowed("asset://localhost/%2Fetc%2Fpasswd", none));
  EXPECT_FALSE(navigation_allowed("about:blank", none));
  EXPECT_TRUE(navigation_allowed("https://media.example/clip.mp4", video));
  EXPECT_FALSE(navigation_allowed("https://media.example/other.mp4", video));
  // Two empty strings are equal, so a plain comparison with the host's load would let this
  // through. The empty address needs its own refusal.
  EXPECT_FALSE(navigation_allowed("", std::optional<std::string>("")));
}

TEST(Navigation, the_host_shows_only_app_pages_in_app_views_and_none_in_outside_views) {
  struct Case {
    bool app_view;
    const char* address;
    bool allowed;
  };
  // The kind of view decides which side is allowed, and the two sides do not overlap: an app page
  // is refused in an outside view just as an outside page is refused in an app view.
  const std::vector<Case> cases{
      {true, "purrlo://localhost/chat.html", true},
      {true, "https://media.example.test/clip.mp4", false},
      {true, "asset://localhost/%2Fetc%2Fpasswd", false},
      {true, "about:blank", false},
      {true, "purrlo://evil/index.html", false},
      {false, "https://media.example.test/clip.mp4", true},
      {false, "purrlo://localhost/index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_navigation_allowed(c.app_view, c.address), c.allowed)
        << c.app_view << " " << c.address;
}

TEST(SchemeAccess, belongs_to_the_app_document_not_to_the_view) {
  struct Case {
    const char* name;
    bool app_view;
    const char* document;
    const char* loading;
    const char* request;
    bool allowed;
  };
  // The rows below store raw pointers from c_str(), so these two strings must stay alive and
  // unchanged until the loop has finished.
  const std::string page = "purrlo://localhost/index.html";
  const std::string frame = "asset://localhost/%2Fdata%2Fpet-animations%2Fa.png";
  // An app view is necessary but not sufficient; the document in it must also be an app page.
  // Before the first page there is no document, and then the page being loaded decides. That lets
  // index.html load itself, but not an asset address opened as a document of its own.
  const std::vector<Case> cases{
      {"app_document_reads_its_files", true, page.c_str(), page.c_str(), frame.c_str(), true},
      {"first_app_page_loads", true, "", page.c_str(), page.c_str(), true},
      {"next_app_page_loads", true, page.c_str(), "purrlo://localhost/chat.html",
       "purrlo://localhost/chat.html", true},
      {"outside_view_never", false, "https://media.example.test/v", "https://media.example.test/v",
       frame.c_str(), false},
      {"outside_view_not_even_app_pages", false, "", page.c_str(), page.c_str(), false},
      {"foreign_document_in_an_app_view", true, "https://media.example.test/v",
       "https://media.example.test/v", frame.c_str(), false},
      {"foreign_document_asks_for_an_app_page", true, "https://media.example.test/v",
       "https://media.example.test/v", page.c_str(), false},
      {"local_file_as_a_document", true, "", frame.c_str(), frame.c_str(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scheme_request_allowed(c.app_view, c.document, c.loading, c.request), c.allowed)
        << c.name;
}

TEST(PageAddress, app_pages_get_the_app_origin_and_outside_addresses_stay) {
  EXPECT_EQ(page_address("index.html", false), "purrlo://localhost/index.html");
  EXPECT_EQ(page_address("/chat.html", false), "purrlo://localhost/chat.html");
  EXPECT_EQ(page_address("https://media.example/a.mp4", true), "https://media.example/a.mp4");
  // The outside flag is false here and the address still stays as it is, so a full address is not
  // turned into a path under the app origin.
  EXPECT_EQ(page_address("https://media.example/a.mp4", false), "https://media.example/a.mp4");
}

TEST(JsStringLiteral, escapes_everything_that_could_end_or_bend_the_literal) {
  EXPECT_EQ(js_string_literal("plain"), "\"plain\"");
  EXPECT_EQ(js_string_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(js_string_literal("line\nnext\r\t"), R"("line\nnext\r\t")");
  // The length 5 carries the NUL byte into the string. It has to come out as an escape, with the x
  // after it kept, so the function cannot treat its input as a C string.
  EXPECT_EQ(js_string_literal(std::string("nul\0x", 5)), R"("nul\u0000x")");
  // These bytes are U+2028 and U+2029. JavaScript counts both as line terminators, and engines
  // before ES2019 ended a string literal at them, so they are escaped although JSON allows them
  // raw.
  EXPECT_EQ(js_string_literal("\xE2\x80\xA8|\xE2\x80\xA9"), R"("\u2028|\u2029")");
  EXPECT_EQ(js_string_literal("找不到桌宠窗口"), "\"找不到桌宠窗口\"");
  EXPECT_EQ(js_string_literal("</script>"), "\"</script>\"");
  // Broken UTF-8 must not break the literal either.
  const std::string broken = js_string_literal("bad\xFF");
  // Only the closing quotes are checked, which leaves open how the bad byte itself is shown.
  EXPECT_EQ(broken.front(), '"');
  EXPECT_EQ(broken.back(), '"');
}

TEST(ReplyScript, success_passes_the_json_value_and_failure_the_message_text) {
  // The value is encoded twice: its JSON text becomes a JavaScript string literal, which the page
  // then parses. A failure message is plain text and goes in as a literal without parsing. An
  // empty value becomes null, since JSON.parse of an empty string would throw.
  EXPECT_EQ(reply_script("7", true, R"({"x":1})"),
            R"(window.__PURRLO__?.reply(JSON.parse("7"), true, JSON.parse("{\"x\":1}"));)");
  EXPECT_EQ(
      reply_script("\"id-1\"", false, "命令 x 缺少参数 \"width\""),
      R"(window.__PURRLO__?.reply(JSON.parse("\"id-1\""), false, "命令 x 缺少参数 \"width\"");)");
  EXPECT_EQ(reply_script("1", true, ""),
            "window.__PURRLO__?.reply(JSON.parse(\"1\"), true, null);");
  // A message that tries to close the call stays inside its literal.
  EXPECT_EQ(reply_script("1", false, "\"); alert(1); (\""),
            R"(window.__PURRLO__?.reply(JSON.parse("1"), false, "\"); alert(1); (\"");)");
}

TEST(EventScript, names_and_payloads_become_literals) {
  EXPECT_EQ(event_script("pet-mode", "\"sleep\""),
            R"(window.__PURRLO__?.emit("pet-mode", JSON.parse("\"sleep\""));)");
  EXPECT_EQ(event_script("open-login", "null"),
            R"(window.__PURRLO__?.emit("open-login", JSON.parse("null"));)");
  // The event name is escaped just like the payload, so quotes and brackets in it stay part of the
  // name. An empty payload gives a bare null, while the text "null" above still goes through
  // JSON.parse.
  EXPECT_EQ(event_script("x\");evil();(\"", ""),
            R"(window.__PURRLO__?.emit("x\");evil();(\"", null);)");
}

TEST(MimeEssence, drops_parameters) {
  EXPECT_EQ(mime_essence("text/html; charset=utf-8"), "text/html");
  EXPECT_EQ(mime_essence("image/png"), "image/png");
  // The space before the semicolon has to go as well, or a comparison with "text/plain" would
  // fail.
  EXPECT_EQ(mime_essence("text/plain ;charset=utf-8"), "text/plain");
  EXPECT_EQ(mime_essence(""), "");
}

// These checks search the script's text and do not run it, so even a change of quotes or spacing
// in the script makes them fail. The last one ties the script to kBridgeHandlerName, the name both
// ends must share.
TEST(RelayScript, installs_only_on_the_app_scheme_and_forwards_string_details) {
  const std::string relay(bridge_relay_script());
  EXPECT_NE(relay.find("location.protocol !== 'purrlo:'"), std::string::npos);
  EXPECT_NE(relay.find("'purrlo:invoke'"), std::string::npos);
  EXPECT_NE(relay.find("typeof event.detail === 'string'"), std::string::npos);
  EXPECT_NE(relay.find(std::string("messageHandlers.") + kBridgeHandlerName), std::string::npos);
}

TEST(FilePatterns, extensions_match_in_any_case) {
  EXPECT_EQ(case_insensitive_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(case_insensitive_pattern(".png"), "*.[pP][nN][gG]");
  // A digit has no second case and stays bare. In the next check the star goes into brackets, so
  // it matches a real star instead of acting as a wildcard.
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(case_insensitive_pattern("a*"), "*.[aA][*]");
}

// The pet grown for a notice: the window's bottom-right corner stays, so it moves up as it grows.
constexpr Rect kPet{1616, 776, 280, 280};
constexpr Rect kGrown{1616, 690, 280, 366};
// All three rectangles share the bottom-right corner (1896, 1056). For this one, 1286 + 610 = 1896
// and 686 + 370 = 1056.
constexpr Rect kWidened{1286, 686, 610, 370};

// Asks for the size and the position in two separate calls, both with the same shown frame. The
// second call must therefore build on the first one's request, or the new size would be lost.
void ask(FrameRequests& requests, const Rect& target, const Rect& shown) {
  requests.ask(std::nullopt, Size{target.width, target.height}, shown);
  requests.ask(Point{target.x, target.y}, std::nullopt, shown);
}

TEST(FrameRequests, a_move_and_a_resize_asked_together_go_out_as_one_frame) {
  FrameRequests requests;
  ask(requests, kGrown, kPet);
  EXPECT_EQ(requests.current(kPet), kGrown);
  // Handing the frame out puts it in flight. A second call straight after returns nothing, so the
  // same frame is not sent twice.
  EXPECT_EQ(requests.next(kPet, 0), kGrown);
  EXPECT_EQ(requests.next(kPet, 1), std::nullopt);
  // Asking for what shows hands nothing over.
  FrameRequests still;
  still.ask(Point{kPet.x, kPet.y}, std::nullopt, kPet);
  EXPECT_EQ(still.next(kPet, 0), std::nullopt);
  EXPECT_FALSE(still.in_flight());
}

TEST(FrameRequests, the_frame_in_flight_stands_until_the_whole_of_it_has_shown) {
  struct Case {
    const char* name;
    std::vector<Rect> configures;  // what the window system shows, in order
    Rect expected;                 // what the window is taken to be after them
  };
  // A configure that mixes old and new values counts as a step on the way, as in {1616, 776, 280,
  // 366}: old place, new size. The place (900, 500) belongs to neither frame, so there the shown
  // rectangle wins. Once the whole frame has shown, later configures are taken as they come.
  const Case cases[] = {
      {"nothing shown yet", {}, kGrown},
      {"the size first, at the old place", {{1616, 776, 280, 366}}, kGrown},
      {"the place first, at the old size", {{1616, 690, 280, 280}}, kGrown},
      {"the old frame again", {kPet}, kGrown},
      {"all of it", {{1616, 776, 280, 366}, kGrown}, kGrown},
      // A drag or the window manager's own placement: the window is where it shows.
      {"somewhere else", {{900, 500, 280, 366}}, {900, 500, 280, 366}},
      {"landed, then moved by the user", {kGrown, {1000, 600, 280, 366}}, {1000, 600, 280, 366}},
  };
  for (const auto& each : cases) {
    FrameRequests requests;
    ask(requests, kGrown, kPet);
    // Without this call nothing would be in flight, and the configures below would have no frame
    // to be compared with.
    ASSERT_TRUE(requests.next(kPet, 0));
    Rect shown = kPet;
    for (const auto& configure : each.configures) {
      requests.observe(configure);
      shown = configure;
    }
    EXPECT_EQ(requests.current(shown), each.expected) << each.name;
  }
}

TEST(FrameRequests, what_is_asked_while_a_frame_is_in_flight_waits_and_builds_on_it) {
  // The picker closes (the widened window shrinks back to the pet) and a notice grows it again
  // before the window manager has shown the shrink.
  FrameRequests requests;
  ask(requests, kPet, kWidened);
  ASSERT_EQ(requests.next(kWidened, 0), kPet);
  // The growth is anchored on the shrink's frame, not on the half-shown one.
  const Rect half{1616, 776, 610, 370};
  requests.observe(half);
  const Rect base = requests.current(half);
  EXPECT_EQ(base, kPet);
  // Keeps the bottom edge in place: 776 + 280 - 366 = 690, the top of kGrown. Measured from the
  // half-shown height of 370, the top would land at 780 and the pet would sit too low.
  requests.ask(Point{base.x, base.y + base.height - 366}, Size{280, 366}, half);
  EXPECT_EQ(requests.current(half), kGrown);
  EXPECT_EQ(requests.next(half, 10), std::nullopt);  // the shrink has not shown yet
  requests.observe(kPet);
  EXPECT_FALSE(requests.in_flight());
  EXPECT_EQ(requests.next(kPet, 20), kGrown);
  // A grow and shrink back before either shows ends where it began: nothing more goes out.
  FrameRequests quick;
  ask(quick, kGrown, kPet);
  ASSERT_TRUE(quick.next(kPet, 0));
  // This asks for exactly what still shows, yet it must be remembered, because kGrown is already
  // on its way. Once kGrown has shown, kPet is the frame handed out next.
  ask(quick, kPet, kPet);
  quick.observe(kGrown);
  EXPECT_EQ(quick.current(kGrown), kPet);
  EXPECT_EQ(quick.next(kGrown, 10), kPet);
}

TEST(FrameRequests, a_frame_never_shown_stops_holding_back_the_next_after_the_limit) {
  FrameRequests requests;
  ask(requests, kGrown, kPet);
  ASSERT_TRUE(requests.next(kPet, 0));
  // Only a position is asked for. The size comes from the frame in flight, so the result is 280 by
  // 366 even though that size has not shown.
  requests.ask(Point{1000, 600}, std::nullopt, kPet);
  // The limit is inclusive: one microsecond earlier the waiting frame is still held back, and at
  // kLimitUs it goes out.
  EXPECT_EQ(requests.next(kPet, FrameRequests::kLimitUs - 1), std::nullopt);
  EXPECT_EQ(requests.next(kPet, FrameRequests::kLimitUs), (Rect{1000, 600, 280, 366}));
  // Nothing newer waits, so nothing goes out again.
  EXPECT_EQ(requests.next(kPet, 3 * FrameRequests::kLimitUs), std::nullopt);
  // The second frame went out at kLimitUs and has now waited twice the limit without showing. It
  // is given up too, so the window is taken to be where it shows.
  EXPECT_EQ(requests.current(kPet), kPet);
}

TEST(FrameRequests, forgetting_drops_what_waits_and_what_is_in_flight) {
  FrameRequests requests;
  ask(requests, kGrown, kPet);
  ASSERT_TRUE(requests.next(kPet, 0));
  requests.ask(Point{1000, 600}, std::nullopt, kPet);
  requests.forget();
  EXPECT_EQ(requests.current(kPet), kPet);
  // Time 1 is far from the request's limit, but the point is the waiting move: had forget()
  // cleared just the frame in flight, the move to (1000, 600) would go out here.
  EXPECT_EQ(requests.next(kPet, 1), std::nullopt);
}

}  // namespace
}  // namespace purrlo::platform
