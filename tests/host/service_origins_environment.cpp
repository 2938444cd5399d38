// Every host test sees the service addresses of the build, as the running app does after start-up.

#include <gtest/gtest.h>

#include "app/build_settings.h"
#include "cloud/endpoints.h"

namespace purrlo {
namespace {

class ServiceOriginsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const auto& settings = app::build_settings();
    cloud::set_service_origins(
        {std::string(settings.ai_server_url), std::string(settings.media_origin)});
  }
};

[[maybe_unused]] const auto* const registered =
    testing::AddGlobalTestEnvironment(new ServiceOriginsEnvironment);

}  // namespace
}  // namespace purrlo
