#pragma once

// A photo or video attached to a question: checked on disk (type by extension, size) and sent to
// the AI service's upload address, which answers where the file now lives.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>

#include "cloud/ai_chat/conversations.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

struct UploadedMedia {
  std::string url;
  std::string media_type;  // "image" or "video"
  std::string name;
  friend bool operator==(const UploadedMedia&, const UploadedMedia&) = default;
};

void to_json(nlohmann::ordered_json& json, const UploadedMedia& media);

util::Result<UploadedMedia> upload_chat_media(AuthState& auth, const std::filesystem::path& path,
                                              const ConversationOptions& options = {});

}  // namespace purrlo::cloud
