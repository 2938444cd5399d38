#pragma once

// Signatures in the minisign format: a public key is "Ed" + key id (8 bytes) + Ed25519 key, a
// signature file carries the signature of the data ("Ed": of the bytes themselves, "ED": of their
// BLAKE2b-512 hash) and a trusted comment signed together with that signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the data's BLAKE2b-512 hash was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text ("untrusted comment: …" and the key line), or that text in Base64 as the
// build setting holds it.
util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The signature file's four lines, or that text in Base64 as update manifests carry it.
util::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when the key ids match, the data's signature verifies and the trusted comment's
// signature verifies.
util::Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data);

}  // namespace purrlo::updater
