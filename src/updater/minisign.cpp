/*
 * Turns the text of a minisign public key or signature into fixed-size fields and checks data
 * against them. Both parsers take the same path: peel off an optional Base64 layer, split into
 * lines, check the line count and prefixes, decode, and check the exact byte length before
 * copying. verify_minisign works on those parsed fields, with OpenSSL doing the hashing and the
 * Ed25519 checks. Nothing is kept between calls.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "util/base64.h"

namespace purrlo::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kInvalidKey = "更新公钥无效";
constexpr std::string_view kInvalidSignature = "更新包签名格式无效";
constexpr std::string_view kBadSignature = "更新包签名校验失败";

// The views point into `text`, so the caller must keep that string alive. A newline ends a line
// rather than starting another: "a\r\nb\n" gives "a" and "b" with no empty third line, which the
// parsers' exact line counts rely on.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// Both texts come either as they are or wrapped in one more layer of Base64.
std::string unwrapped(std::string_view text) {
  if (text.starts_with(kUntrustedPrefix))
    return std::string(text);
  std::string compact;
  for (const char c : text)
    if (c != '\n' && c != '\r' && c != ' ')
      compact += c;
  // The decoded text counts when it begins like a minisign file; otherwise the input goes back
  // unchanged and the parser refuses it.
  if (auto decoded = util::base64_decode(compact);
      decoded && decoded->starts_with(kUntrustedPrefix))
    return *std::move(decoded);
  return std::string(text);
}

// Copies exactly N bytes without looking at the length of `from`; the parsers check the decoded
// size first.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key,
                      const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!key || !context)
    return false;
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // piece.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // OpenSSL answers 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors, so the result is compared with 1 rather than tested for non-zero.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace

util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto whole = unwrapped(text);
  const auto lines = lines_of(whole);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return util::fail(std::string(kInvalidKey));
  const auto bytes = util::base64_decode(lines[1]);
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return util::fail(std::string(kInvalidKey));
  MinisignPublicKey key;
  copy_bytes(std::string_view(*bytes).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*bytes).substr(10, 32), key.key);
  return key;
}

util::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto whole = unwrapped(text);
  const auto lines = lines_of(whole);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return util::fail(std::string(kInvalidSignature));
  const auto bytes = util::base64_decode(lines[1]);
  const auto global = util::base64_decode(lines[3]);
  // The data's signature line holds 2 + 8 + 64 = 74 bytes; the line after the trusted comment is a
  // bare 64-byte signature.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64)
    return util::fail(std::string(kInvalidSignature));
  MinisignSignature signature;
  const auto algorithm = bytes->substr(0, 2);
  if (algorithm == "ED")
    signature.prehashed = true;
  else if (algorithm != "Ed")
    return util::fail(std::string(kInvalidSignature));
  copy_bytes(std::string_view(*bytes).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(*bytes).substr(10, 64), signature.signature);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(*global, signature.global_signature);
  return signature;
}

util::Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data) {
  if (key.key_id != signature.key_id)
    return util::fail("更新包不是用受信任的密钥签名的");
  // Declared out here because the view passed to the check below points into it.
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(data);
    if (!digest)
      return util::fail(std::string(kBadSignature));
  }
  if (!ed25519_verifies(key.key, signature.signature, digest ? *digest : data))
    return util::fail(std::string(kBadSignature));
  // The signed bytes are the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix, so a comment moved over from another signature fails.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verifies(key.key, signature.global_signature, signed_comment))
    return util::fail(std::string(kBadSignature));
  return {};
}

}  // namespace purrlo::updater
