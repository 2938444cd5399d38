#pragma once

#include <string>

#include "util/result.h"

namespace purrlo::util {

// A random version-4 UUID (RFC 9562) in its 36-character lower-case hyphenated form. Fails only
// when the system's random source does.
Result<std::string> random_uuid_v4();

}  // namespace purrlo::util
