// Runs the local animation server alone, on a folder and port of your choice, for the benchmark
// and for poking at it by hand: serve_animation_store <store root> <port>. Ends on SIGTERM/SIGINT.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "animation/animation_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <store root> <port>\n", argv[0]);
    return 2;
  }
  std::uint16_t port = 0;
  const std::string_view port_text = argv[2];
  const auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != port_text.data() + port_text.size()) {
    std::fprintf(stderr, "not a port: %s\n", argv[2]);
    return 2;
  }
  auto started = purrlo::animation::start_pet_animation_server(argv[1], {.port = port});
  if (!started) {
    std::fprintf(stderr, "cannot serve on port %u: %s\n", port, started.error().c_str());
    return 1;
  }
  std::printf("serving %s on 127.0.0.1:%u\n", argv[1], *started);
  std::fflush(stdout);
  while (true)
    ::pause();
}
