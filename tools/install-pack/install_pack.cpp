// Syncs one pet's custom animation pack into a data folder, as the pet does, for the benchmark and
// for trying a service by hand: install_pack <data dir> <pet identity id>. The service address
// comes from DESKTOP_PET_AI_SERVER_URL and the login from <data dir>/desktop-auth.json.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "animation/pack_sync.h"
#include "cloud/auth_state/auth_state.h"
#include "platform/fake/fake_toolkit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data dir> <pet identity id>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  purrlo::cloud::AuthState auth;
  auth.set_storage_dir(data);
  auth.load_saved();
  purrlo::platform::FakeToolkit toolkit;
  toolkit.directories = purrlo::platform::UserDirectories{data, data, data, data};
  auto answer = purrlo::animation::sync_custom_animations(toolkit, auth, argv[2]);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  if (!answer->has_value()) {
    std::printf("null\n");
    return 1;
  }
  std::printf("%s\n", nlohmann::ordered_json(**answer).dump().c_str());
  return 0;
}
