#include "cloud/ai_chat/chat_media_upload.h"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "cloud/ai_chat/chat_session.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

using nlohmann::ordered_json;

constexpr std::uint64_t kImageLimit = 10ull * 1024 * 1024;
constexpr std::uint64_t kVideoLimit = 100ull * 1024 * 1024;

struct Attachment {
  std::string_view extension;
  std::string_view content_type;
  std::string_view kind;
};

constexpr std::array<Attachment, 10> kAttachments{{
    {"jpg", "image/jpeg", "image"},
    {"jpeg", "image/jpeg", "image"},
    {"png", "image/png", "image"},
    {"gif", "image/gif", "image"},
    {"bmp", "image/bmp", "image"},
    {"webp", "image/webp", "image"},
    {"mp4", "video/mp4", "video"},
    {"mov", "video/quicktime", "video"},
    {"m4v", "video/x-m4v", "video"},
    {"webm", "video/webm", "video"},
}};

const Attachment* attachment_for(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  if (extension.empty())
    return nullptr;
  extension = util::to_lower_ascii(std::string_view(extension).substr(1));
  for (const auto& attachment : kAttachments)
    if (attachment.extension == extension)
      return &attachment;
  return nullptr;
}

}  // namespace

void to_json(ordered_json& json, const UploadedMedia& media) {
  json = ordered_json::object();
  json["url"] = media.url;
  json["mediaType"] = media.media_type;
  json["name"] = media.name;
}

util::Result<UploadedMedia> upload_chat_media(AuthState& auth, const std::filesystem::path& path,
                                              const ConversationOptions& options) {
  if (!auth.get())
    return util::fail(kNotSignedIn);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error)
    return util::fail("无法读取所选文件");
  if (!std::filesystem::is_regular_file(status))
    return util::fail("请选择照片或视频文件");
  const auto name = path.filename();
  if (name.empty() || !util::is_valid_utf8(name.string()))
    return util::fail("文件名无效");
  const Attachment* attachment = attachment_for(name);
  if (attachment == nullptr)
    return util::fail("不支持的照片或视频格式");
  const auto size = std::filesystem::file_size(path, error);
  if (error)
    return util::fail("无法读取所选文件");
  const bool image = attachment->kind == "image";
  if (size > (image ? kImageLimit : kVideoLimit))
    return util::fail(image ? "照片不能超过 10MB" : "视频不能超过 100MB");
  if (!std::ifstream(path, std::ios::binary))
    return util::fail("无法读取所选文件");

  auto session = open_chat_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  http::MultipartPart part;
  part.name = "pics";
  part.file_name = name.string();
  part.content_type = std::string(attachment->content_type);
  part.file = path;
  auto request = http::Request::post_multipart(base_url() + "/api/upload/media", {part});
  request.bearer(session->token);
  constexpr const char* kMalformed = "上传服务返回格式异常";
  // The service explains a refusal in the body, whatever the status.
  auto reply = call_service({.client = session->client,
                             .request = std::move(request),
                             .texts = {.unreachable = "照片或视频上传失败，请检查网络",
                                       .bad_status = kMalformed,
                                       .unreadable = kMalformed},
                             .read_any_status = true});
  if (!reply)
    return std::move(reply).take_error();
  auto answer = parse_json(reply->body);
  if (!answer)
    return util::fail(kMalformed);
  if (reply->status >= 200 && reply->status <= 299 && is_success_status(*answer)) {
    const auto url = string_at(*answer, "/data/url");
    if (!url)
      return util::fail("上传结果缺少文件地址");
    return UploadedMedia{*url, std::string(attachment->kind), name.string()};
  }
  return util::fail(string_member(*answer, "msg").value_or("照片或视频上传失败"));
}

}  // namespace purrlo::cloud
