#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "util/base64.h"

namespace purrlo::testing_support {

// A login token as the account service issues it: header, claims, signature.
inline std::string token_with_claims(const nlohmann::json& claims) {
  return "eyJhbGciOiJIUzI1NiJ9." + util::base64url_encode(claims.dump()) + ".c2lnbmF0dXJl";
}

inline std::string token_for(const std::string& device_id, const std::string& platform = "macos") {
  return token_with_claims({{"device_id", device_id}, {"platform", platform}, {"uid", "u-1"}});
}

}  // namespace purrlo::testing_support
