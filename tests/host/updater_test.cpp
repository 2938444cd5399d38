/*
 * Tests the updater from its parts up to a whole update. The first groups cover minisign keys and
 * signatures, version order, manifests, and replacing a program file on disk. UpdaterTest then
 * runs an Updater against a local HTTP server in the order it needs: check, download, install.
 * SigningKey makes real signatures, so a case can start from a genuine one and change a single
 * thing. Tests of refused updates also read the program file again, because a failed update has to
 * leave the old program in place.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "loopback_servers.h"
#include "temp_dir.h"
#include "updater/minisign.h"
#include "updater/program_install.h"
#include "updater/update_manifest.h"
#include "updater/updater.h"
#include "util/base64.h"
#include "util/file_descriptor.h"

namespace purrlo::updater {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Keys and signatures in minisign's format, made with OpenSSL's Ed25519 and BLAKE2b-512.
class SigningKey {
 public:
  // Makes a new random key pair, so two objects with the same id still have different keys. The
  // format has room for exactly 8 bytes of id; callers must pass that many, as the length is not
  // checked here.
  explicit SigningKey(std::string key_id) : key_id_(std::move(key_id)) {
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    // OpenSSL reads this as the room in the buffer and then writes the real length back, so it
    // must start at the buffer's size.
    std::size_t length = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &length);
  }

  // The second line encodes 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  std::string public_key_text() const {
    return "untrusted comment: minisign public key\n" +
           util::base64_encode("Ed" + key_id_ + raw(public_key_)) + "\n";
  }

  // The fields of a signature before they are encoded. A test can spoil one of them and build the
  // text anew without signing again, which leaves the others genuine. The default comment names
  // the 0.1.27 Linux package that UpdaterTest offers.
  struct Parts {
    std::string algorithm = "ED";
    std::string key_id;
    std::string signature;
    std::string trusted_comment =
        "timestamp:1765900000\tfile:purrlo-0.1.27-linux-x86_64.zip\thashed";
    std::string global_signature;
  };

  // With `prehashed` the 64-byte BLAKE2b-512 digest of the data is signed and the algorithm reads
  // "ED"; without it the data itself is signed and it reads "Ed". The two forms sign different
  // messages, so swapping the label alone breaks verification.
  Parts sign_parts(std::string_view data, bool prehashed = true,
                   std::optional<std::string> trusted_comment = std::nullopt) const {
    Parts parts;
    if (trusted_comment)
      parts.trusted_comment = *trusted_comment;
    parts.algorithm = prehashed ? "ED" : "Ed";
    parts.key_id = key_id_;
    std::string message(data);
    if (prehashed) {
      std::string digest(64, '\0');
      unsigned int length = 0;
      EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr);
      message = digest;
    }
    parts.signature = sign(message);
    // The global signature covers the 64 raw signature bytes followed by the comment's text,
    // without the "trusted comment: " label. This ties the comment to the signature: neither can
    // be exchanged without the key.
    parts.global_signature = sign(parts.signature + parts.trusted_comment);
    return parts;
  }

  // Builds the four lines of a signature file. The second line encodes 2 + 8 + 64 = 74 bytes, the
  // fourth the 64 bytes of the global signature.
  static std::string text_of(const Parts& parts) {
    return "untrusted comment: signature from minisign secret key\n" +
           util::base64_encode(parts.algorithm + parts.key_id + parts.signature) + "\n" +
           "trusted comment: " + parts.trusted_comment + "\n" +
           util::base64_encode(parts.global_signature) + "\n";
  }

  std::string sign_text(std::string_view data, bool prehashed = true,
                        std::optional<std::string> trusted_comment = std::nullopt) const {
    return text_of(sign_parts(data, prehashed, std::move(trusted_comment)));
  }

 private:
  struct Deleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  // The length is passed explicitly because a key may contain zero bytes, at which a plain C
  // string would end.
  static std::string raw(const std::array<unsigned char, 32>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // No digest is named, because Ed25519 does its own hashing and OpenSSL accepts none for it.
    // For the same reason the message is signed in one call below, not fed in pieces.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

  std::string key_id_;
  std::unique_ptr<EVP_PKEY, Deleter> key_;
  std::array<unsigned char, 32> public_key_{};
};

// Works on its own copy. Flipping the lowest bit surely changes the byte and keeps the length, so
// a refusal cannot be put down to a wrong size. `at` must lie inside the text.
std::string flip_byte(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// Parses the key, then the signature, then verifies, and returns the first error. Callers
// therefore see malformed text and a wrong signature alike as a failed status.
util::Status verify_texts(const std::string& key_text, const std::string& signature_text,
                          std::string_view data) {
  auto key = parse_minisign_public_key(key_text);
  if (!key)
    return std::move(key).take_error();
  auto signature = parse_minisign_signature(signature_text);
  if (!signature)
    return std::move(signature).take_error();
  return verify_minisign(*key, *signature, data);
}

const std::string kData = "the new program, byte for byte";

TEST(Minisign, accepts_both_forms_plain_and_wrapped_in_base64) {
  const SigningKey key("\x01\x02\x03\x04\x05\x06\x07\x08");
  for (const bool prehashed : {true, false}) {
    const auto signature = key.sign_text(kData, prehashed);
    EXPECT_TRUE(verify_texts(key.public_key_text(), signature, kData).ok()) << prehashed;
    // Both texts are encoded a second time as a whole, comment lines included. UpdaterTest's
    // settings and manifest use this wrapped form.
    const auto wrapped = verify_texts(util::base64_encode(key.public_key_text()),
                                      util::base64_encode(signature), kData);
    EXPECT_TRUE(wrapped.ok()) << wrapped.error();
  }
}

TEST(Minisign, refuses_every_tampered_signature) {
  const SigningKey trusted("TRUSTED1");
  const SigningKey stranger("STRANGER");
  const SigningKey impostor("TRUSTED1");  // another key claiming the trusted key's id
  using Parts = SigningKey::Parts;
  const auto good = trusted.sign_parts(kData);
  // Needed for the label swap in the other direction: a signature over the plain data that claims
  // to be over the digest.
  const auto good_legacy = trusted.sign_parts(kData, false);
  // Takes the parts by value, so a change made for one case does not reach `good` or the cases
  // after it.
  const auto edit = [](Parts parts, auto change) {
    change(parts);
    return SigningKey::text_of(parts);
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
  };
  const std::string full = SigningKey::text_of(good);
  // Most cases differ from the genuine signature in one respect. A changed trusted comment leaves
  // the file's signature valid, so only the global signature can expose it. For the missing global
  // signature, the search for a newline starts before the final one and finds the end of the third
  // line, which cuts off the fourth line only.
  const Case cases[] = {
      {"signed by another key", stranger.sign_text(kData), kData},
      {"another key with the trusted key id", impostor.sign_text(kData), kData},
      {"wrong key id", edit(good, [](Parts& p) { p.key_id = "TRUSTED2"; }), kData},
      {"flipped byte in the file", full, flip_byte(kData, 5)},
      {"file cut short", full, kData.substr(0, kData.size() - 1)},
      {"flipped byte in the signature",
       edit(good, [](Parts& p) { p.signature = flip_byte(p.signature, 10); }), kData},
      {"flipped byte in the trusted comment",
       edit(good, [](Parts& p) { p.trusted_comment = flip_byte(p.trusted_comment, 3); }), kData},
      {"trusted comment replaced",
       edit(good, [](Parts& p) { p.trusted_comment = "timestamp:0\tfile:other.zip"; }), kData},
      {"flipped byte in the global signature",
       edit(good, [](Parts& p) { p.global_signature = flip_byte(p.global_signature, 0); }), kData},
      {"prehashed signature labelled legacy", edit(good, [](Parts& p) { p.algorithm = "Ed"; }),
       kData},
      {"legacy signature labelled prehashed",
       edit(good_legacy, [](Parts& p) { p.algorithm = "ED"; }), kData},
      {"unknown algorithm", edit(good, [](Parts& p) { p.algorithm = "XX"; }), kData},
      {"signature line cut short", edit(good, [](Parts& p) { p.signature.resize(63); }), kData},
      {"global signature missing", full.substr(0, full.rfind('\n', full.size() - 2) + 1), kData},
      {"only two lines", full.substr(0, full.find("trusted comment")), kData},
      {"empty", "", kData},
  };
  for (const auto& c : cases) {
    const auto verified = verify_texts(trusted.public_key_text(), c.signature, c.data);
    EXPECT_FALSE(verified.ok()) << c.name;
  }
  // The untouched signature must still pass; otherwise a verifier that refuses everything would
  // satisfy the loop above.
  EXPECT_TRUE(verify_texts(trusted.public_key_text(), full, kData).ok());
}

TEST(Minisign, refuses_malformed_public_keys) {
  const SigningKey key("KEYID123");
  const auto text = key.public_key_text();
  // Among these are a text cut short, a key without its comment line, and a key line of 2 + 8 + 5
  // = 15 bytes instead of 42. The last one has the right 42 bytes but an unknown algorithm, so the
  // length check alone cannot refuse it.
  const std::string cases[] = {
      "",
      text.substr(0, text.size() - 10),
      text.substr(text.find('\n') + 1),
      "untrusted comment: x\n" + util::base64_encode("Ed12345678short") + "\n",
      "untrusted comment: x\n" + util::base64_encode(std::string("Xx") + std::string(40, 'k')) +
          "\n",
  };
  for (const auto& bad : cases)
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  EXPECT_TRUE(parse_minisign_public_key(text).ok());
}

TEST(UpdateManifest, compares_versions_by_their_numbers_and_pre_releases) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  // Numbers compare as numbers, so 0.1.9 comes before 0.1.10 and alpha.2 before alpha.10. A
  // pre-release comes before its release, a numeric pre-release part before a word, and a shorter
  // one before the same with more parts. A leading "v" and build data after "+" do not count.
  const Case cases[] = {
      {"0.1.27", "0.1.26", 1},
      {"0.1.26", "0.1.26", 0},
      {"0.1.9", "0.1.10", -1},
      {"v1.0.0", "0.99.99", 1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.left, c.right), c.order) << c.left << " vs " << c.right;
    // Swapping the sides must turn the sign round, so 1 becomes -1 and 0 stays 0.
    EXPECT_EQ(compare_versions(c.right, c.left), -c.order) << c.right << " vs " << c.left;
  }
  // Unreadable versions give an empty result rather than an order, so a caller cannot take them
  // for equal or older.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.x.0", "1.0.0-", "1.0.0-a..b"})
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
}

TEST(UpdateManifest, a_signature_counts_only_for_the_package_its_trusted_comment_names) {
  struct Case {
    const char* name;
    const char* comment;
    bool accepted;
  };
  // The comment is read as fields separated by tabs. Exactly one field must name a file, and that
  // name must match the package's in full: a longer name, a path in front or a second file field
  // is refused. The "hashed" mark is optional and the timestamp plays no part.
  const Case cases[] = {
      {"minisign's own comment",
       "timestamp:1797573124\tfile:purrlo-0.1.27-linux-x86_64.zip\thashed", true},
      {"without the hashed mark", "timestamp:1797573124\tfile:purrlo-0.1.27-linux-x86_64.zip",
       true},
      {"no file", "timestamp:1797573124\thashed", false},
      {"a comment of the publisher's own", "release 0.1.27", false},
      {"empty file name", "timestamp:1\tfile:\thashed", false},
      {"empty comment", "", false},
      {"another version", "timestamp:1\tfile:purrlo-0.1.26-linux-x86_64.zip\thashed", false},
      {"a newer version", "timestamp:1\tfile:purrlo-0.1.28-linux-x86_64.zip\thashed", false},
      {"another platform", "timestamp:1\tfile:purrlo-0.1.27-darwin-aarch64.zip\thashed", false},
      {"another product", "timestamp:1\tfile:other-0.1.27-linux-x86_64.zip\thashed", false},
      {"the name inside a longer one",
       "timestamp:1\tfile:purrlo-0.1.27-linux-x86_64.zip.old\thashed", false},
      {"a second file named",
       "timestamp:1\tfile:purrlo-0.1.27-linux-x86_64.zip\tfile:purrlo-0.1.20-linux-x86_64.zip",
       false},
      {"a path, not a name", "timestamp:1\tfile:dist/purrlo-0.1.27-linux-x86_64.zip\thashed",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_signed_package(c.comment, "0.1.27", "linux-x86_64").ok(), c.accepted) << c.name;
  const auto other = check_signed_package("timestamp:1\tfile:purrlo-0.1.20-linux-x86_64.zip",
                                          "0.1.27", "linux-x86_64");
  ASSERT_FALSE(other.ok());
  // The error repeats the name that was signed, so the reader can see which package was really
  // offered.
  EXPECT_THAT(other.error(), HasSubstr("purrlo-0.1.20-linux-x86_64.zip"));
}

TEST(UpdateManifest, reads_this_platforms_entry_and_refuses_unusable_manifests) {
  const std::string manifest = R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://m/p.zip","signature":"sig"}}})";
  const auto package = read_update_manifest(manifest, "linux-x86_64");
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package->version, "0.2.0");
  EXPECT_EQ(package->url, "https://m/p.zip");
  EXPECT_EQ(package->signature, "sig");
  EXPECT_EQ(package->notes, "n");
  // A manifest without an entry for this platform is an error that names the platform.
  const auto other = read_update_manifest(manifest, "darwin-aarch64");
  ASSERT_FALSE(other.ok());
  EXPECT_THAT(other.error(), HasSubstr("darwin-aarch64"));
  // These fail at different depths: not JSON, not an object, no entry for the platform, an entry
  // without a signature, and an entry that is text instead of an object. All have to come back as
  // errors and not as exceptions.
  for (const char* bad :
       {"", "[]", "not json", R"({"version":"2","platforms":{}})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://m/p.zip"}}})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://m/p.zip"}})"})
    EXPECT_FALSE(read_update_manifest(bad, "linux-x86_64").ok()) << bad;
}

// A file that cannot be opened reads as empty text, so comparing with the expected content also
// catches a missing program.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0755) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before the mode is set. The separate chmod makes the mode exact, whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Returns the bytes of a zip archive with one entry. The archive passes through a file in
// `scratch`, which is removed again.
std::string zip_with(const std::filesystem::path& scratch, const std::string& entry,
                     const std::string& content) {
  const auto path = scratch / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The final 0 tells libzip not to take ownership of the buffer. The content is read when the
  // archive is closed, so it has to stay alive until zip_close.
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE);
  zip_close(archive);
  auto bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted to make comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

// A program written far enough to be cut off midway by a file-size limit.
const std::string kNewProgram = [] {
  // The result is 256 KiB, four times the 64 KiB limit used below. The padding is one long shell
  // comment, so the text remains a valid script.
  std::string program = "#!/bin/sh\necho new\n";
  program.resize(256 * 1024, '#');
  return program;
}();

TEST(ProgramInstall, a_write_that_fails_midway_leaves_the_old_program_whole) {
  test::TempDir directory;
  const auto target = directory.path() / "purrlo";
  write_file(target, "old program");
  // The kernel stops the write at 64 KiB, like a full disk would.
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // Passing the limit raises SIGXFSZ, which would kill the test process. With the signal ignored
  // the write fails with an error instead, so this has to come before the limit is lowered.
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
  // again afterwards.
  limited.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  // The limit surrounds this call alone. It is lifted before the assertions, because a failed
  // ASSERT returns at once and would leave the limit in force for later tests.
  const auto replaced = replace_program(target, kNewProgram);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(replaced.ok());
  EXPECT_THAT(replaced.error(), HasSubstr("无法写入更新"));
  EXPECT_EQ(read_file(target), "old program");
  // The half-written new file must be gone as well, not merely unused.
  EXPECT_EQ(files_in(directory.path()), std::vector<std::filesystem::path>{"purrlo"});
}

TEST(ProgramInstall, replaces_the_program_whole_keeping_its_mode) {
  test::TempDir directory;
  const auto target = directory.path() / "purrlo";
  // An unusual mode, so that a replacement created with the common 0755 would be noticed.
  write_file(target, "old program", 0751);
  ASSERT_TRUE(replace_program(target, kNewProgram).ok());
  EXPECT_EQ(read_file(target), kNewProgram);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type that stat stores in the same field.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(files_in(directory.path()), std::vector<std::filesystem::path>{"purrlo"});
}

TEST(ProgramInstall, refuses_a_program_that_the_package_did_not_install) {
  test::TempDir directory;
  const auto installed = directory.path() / "bin" / "purrlo";
  std::filesystem::create_directories(installed.parent_path());
  write_file(installed, "installed");
  const auto elsewhere = directory.path() / "purrlo";
  write_file(elsewhere, "built by hand");
  const auto link = directory.path() / "link-to-installed";
  std::filesystem::create_symlink(installed, link);

  const auto refused = check_install_target(elsewhere, installed);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("不是安装包安装的"));
  // A program that does not exist is refused, although its folder is the right one.
  EXPECT_FALSE(check_install_target(directory.path() / "bin" / "missing", installed).ok());
  const auto through_link = check_install_target(link, installed);
  ASSERT_TRUE(through_link.ok()) << through_link.error();
  // The answer is the real file, not the link, so an install replaces the program and leaves the
  // link pointing at it.
  EXPECT_EQ(*through_link, installed);
}

TEST(ProgramInstall, leftovers_of_an_install_cut_short_are_removed_and_nothing_else) {
  test::TempDir directory;
  const auto program = directory.path() / "purrlo";
  write_file(program, "running program");
  // A leftover is a regular file named after this program: ".purrlo.update-" and then digits only.
  // Of the names written below, just those ending in 123 and 4 fit, hence the count of 2. No
  // digits, a letter after them, another program's name or a missing leading dot keeps a file.
  const std::vector<std::filesystem::path> kept = {
      "purrlo",          ".purrlo.update-",   ".purrlo.update-12x", ".other.update-5",
      "purrlo.update-5", ".purrlo.update-77", ".purrlo.update-99"};
  for (const char* name : {".purrlo.update-", ".purrlo.update-12x", ".other.update-5",
                           "purrlo.update-5", ".purrlo.update-123", ".purrlo.update-4"})
    write_file(directory.path() / name, "half a program");
  // A link is not what an install leaves; neither is a folder.
  std::filesystem::create_symlink(program, directory.path() / ".purrlo.update-77");
  std::filesystem::create_directory(directory.path() / ".purrlo.update-99");
  const auto link = directory.path() / "link";
  std::filesystem::create_symlink(program, link);

  // Through a link, the leftovers lie beside the real program.
  EXPECT_EQ(remove_install_leftovers(link), 2u);
  auto expected = kept;
  expected.push_back("link");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in(directory.path()), expected);
  EXPECT_EQ(read_file(program), "running program");
  // A second run finds nothing left to remove, which is no error.
  EXPECT_EQ(remove_install_leftovers(program), 0u);
}

TEST(ProgramInstall, knows_a_program_the_package_manager_installed) {
  test::TempDir directory;
  const auto lists = directory.path() / "info";
  std::filesystem::create_directories(lists);
  std::filesystem::create_directories(directory.path() / "usr" / "bin");
  const auto program = directory.path() / "usr" / "bin" / "purrlo";
  write_file(program, "packaged program");
  const auto loose = directory.path() / "purrlo";
  write_file(loose, "built by hand");
  // A merged /bin: the package lists the program under the link.
  const auto merged = directory.path() / "bin";
  std::filesystem::create_directory_symlink(directory.path() / "usr" / "bin", merged);
  const auto write_list = [&](const char* name, const std::string& text) {
    std::ofstream(lists / name) << text;
  };
  write_list("other.list", "/.\n/usr\n/usr/bin/other\n");
  // The right path in a file whose name does not end in ".list" must not count.
  write_list("purrlo.md5sums", program.string() + "\n");  // not a file list
  EXPECT_FALSE(owned_by_package_manager(program, lists));
  // A machine without such a folder has no package manager to answer to, so the result is false
  // and not a failure.
  EXPECT_FALSE(owned_by_package_manager(program, directory.path() / "no such folder"));

  // The list names the program through the link while the question uses the real path, so the
  // comparison has to be about the file reached and not about the text.
  write_list("purrlo.list", "/.\n/usr\n" + (merged / "purrlo").string() + "\n");
  EXPECT_TRUE(owned_by_package_manager(program, lists));
  EXPECT_TRUE(owned_by_package_manager(merged / "purrlo", lists));
  EXPECT_FALSE(owned_by_package_manager(loose, lists));
  // A file of the same name elsewhere is not the packaged one.
  write_list("purrlo.list",
             "/.\n/usr\n" + (directory.path() / "elsewhere" / "purrlo").string() + "\n");
  EXPECT_FALSE(owned_by_package_manager(program, lists));
}

TEST(ProgramInstall, finds_the_program_in_the_archive) {
  test::TempDir scratch;
  const auto archive = zip_with(scratch.path(), "purrlo", kNewProgram);
  const auto program = program_from_archive(archive, "purrlo");
  ASSERT_TRUE(program.ok()) << program.error();
  EXPECT_EQ(*program, kNewProgram);
  EXPECT_FALSE(program_from_archive(archive, "other").ok());
  // A zip archive keeps its directory at the end, so half an archive has lost its list of entries.
  EXPECT_FALSE(program_from_archive(archive.substr(0, archive.size() / 2), "purrlo").ok());
  EXPECT_FALSE(program_from_archive("not a zip", "purrlo").ok());

  // Streamed out, with a cap on how far the entry may inflate.
  test::TempDir out_folder;
  const auto out = out_folder.path() / "program";
  util::FileDescriptor file(::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(copy_program_from_archive(archive, "purrlo", file.get()).ok());
  EXPECT_EQ(read_file(out), kNewProgram);
  // The cap applies to the unpacked size, here 1000 against 262144 bytes. The archive's own size
  // says little about it, since a small archive can unpack to a very large file.
  const auto capped = copy_program_from_archive(archive, "purrlo", file.get(), 1000);
  ASSERT_FALSE(capped.ok());
  EXPECT_THAT(capped.error(), HasSubstr("过大"));
}

// The media host's stand-in: a manifest and a package whose bytes and signature a test sets.
class UpdaterTest : public ::testing::Test {
 protected:
  // Signs the package it serves, so a test that changes nothing gets a valid update from 0.1.26 to
  // 0.1.27. The handlers run on the server's threads and read the members under mutex_ when a
  // request arrives, so a test may change them after construction.
  UpdaterTest() : key_("UPDATEKY") {
    std::filesystem::create_directories(install_dir_.path() / "bin");
    write_file(program_, "old program");
    package_ = zip_with(scratch_.path(), "purrlo", kNewProgram);
    signature_ = key_.sign_text(package_);
    server_.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      // Stalls before taking the lock; a handler that waited while holding mutex_ would block the
      // test and the other handlers. The flag is atomic because it is read here without the lock.
      if (stall_manifest_)
        server_.stall();
      std::lock_guard lock(mutex_);
      r.set_content(manifest(), "application/json");
    });
    server_.server.Get("/purrlo.zip", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      if (stall_package_) {
        // Sends the first 100 bytes, then holds the connection open until the test releases the
        // server; returning false then breaks off the transfer. The callback runs after the
        // handler has returned and so without the lock, which works because package_ does not
        // change after construction.
        r.set_chunked_content_provider("application/zip",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                           server_.stall();
                                           return false;
                                         }
                                         return sink.write(package_.data(), 100);
                                       });
        return;
      }
      if (chunked_package_) {
        // A chunked reply carries no total length, so the client cannot know the size beforehand.
        // Pieces are at most 4096 bytes: 10000 bytes would go out as 4096, 4096 and 1808, and
        // done() ends the body with the last one.
        r.set_chunked_content_provider(
            "application/zip", [this](std::size_t offset, httplib::DataSink& sink) {
              const auto piece = std::min<std::size_t>(4096, package_.size() - offset);
              sink.write(package_.data() + offset, piece);
              if (offset + piece == package_.size())
                sink.done();
              return true;
            });
        return;
      }
      // Lets a test send bytes other than those that were signed.
      r.set_content(served_package_ ? *served_package_ : package_, "application/zip");
    });
  }

  // Reads members that tests change, so the handler calls it with mutex_ held.
  std::string manifest() const {
    return nlohmann::json{{"version", manifest_version_},
                          {"pub_date", "2026-12-01T08:00:00Z"},
                          {"notes", "修复了一些问题"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", server_.origin() + "/purrlo.zip"},
                              {"signature", util::base64_encode(signature_)}}}}}}
        .dump();
  }

  UpdaterSettings settings() const {
    // The values are given by position. The last two are the installed program and the running
    // one; naming the same file twice makes this the packaged copy, which may be replaced.
    UpdaterSettings settings{server_.origin() + "/latest.json",
                             util::base64_encode(key_.public_key_text()),
                             "0.1.26",
                             "linux-x86_64",
                             "purrlo",
                             program_,
                             program_};
    // Points at a folder that does not exist, so the package lists of the machine running the
    // tests cannot affect the result.
    settings.package_lists = scratch_.path() / "no package lists";
    return settings;
  }

  Updater make_updater() { return Updater(settings()); }

  // Changes both under one lock, so a request cannot see the new version together with the old
  // signature.
  void serve(std::string version, std::string signature) {
    std::lock_guard lock(mutex_);
    manifest_version_ = std::move(version);
    signature_ = std::move(signature);
  }

  SigningKey key_;
  test::TempDir install_dir_;
  test::TempDir scratch_;
  const std::filesystem::path program_ = install_dir_.path() / "bin" / "purrlo";
  std::mutex mutex_;  // guards what the handlers read
  std::string manifest_version_ = "0.1.27";
  std::string package_;
  std::optional<std::string> served_package_;
  std::string signature_;
  std::atomic<bool> stall_manifest_ = false;
  bool stall_package_ = false;
  bool chunked_package_ = false;
  // Last, so it stops (and its released handlers finish) before what they read is destroyed.
  testing_support::FakeHttpServer server_;
};

TEST_F(UpdaterTest, checks_downloads_verifies_and_installs_a_newer_version) {
  auto updater = make_updater();
  const auto found = updater.check(10s);
  ASSERT_TRUE(found.ok()) << found.error();
  // There are two levels here: the outer result says whether the check worked, the inner optional
  // whether it found a newer version.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.1.27");
  EXPECT_EQ((*found)->current_version, "0.1.26");
  EXPECT_EQ((*found)->body, "修复了一些问题");

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  const auto downloaded =
      updater.download(10s, [&](auto done, auto total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  ASSERT_FALSE(progress.empty());
  // Progress starts with a report of zero bytes, before any data has come in.
  EXPECT_EQ(progress.front().first, 0u);
  // This reply has a known length, so the total is present and the final report reaches it.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{package_.size()},
                                            std::optional<std::uint64_t>(package_.size())));
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].first, progress[i - 1].first);
  EXPECT_EQ(read_file(program_), "old program");  // nothing changes before install
  // The package and the program wait in nameless files: nothing to clean up after a crash.
  EXPECT_EQ(files_in(program_.parent_path()), std::vector<std::filesystem::path>{"purrlo"});

  const auto installed = updater.install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(program_), kNewProgram);
  EXPECT_EQ(files_in(program_.parent_path()), std::vector<std::filesystem::path>{"purrlo"});
  // Installing uses up the download, so a second install needs a new one.
  EXPECT_FALSE(updater.install().ok());  // the same package is not installed twice
}

TEST_F(UpdaterTest, finds_nothing_when_the_manifest_is_not_newer) {
  // The pre-release 0.1.26-beta comes before 0.1.26, so it is older than the running program and
  // not an update.
  for (const char* version : {"0.1.26", "0.1.25", "0.1.26-beta"}) {
    {
      // The lock must be released before the check, because the handler that answers it takes the
      // same mutex. Hence the separate block.
      std::lock_guard lock(mutex_);
      manifest_version_ = version;
    }
    auto updater = make_updater();
    const auto found = updater.check(10s);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
    // A check that found nothing leaves nothing to download.
    EXPECT_FALSE(updater.download(10s, {}).ok());
  }
}

TEST_F(UpdaterTest, never_installs_a_package_that_does_not_verify) {
  struct Case {
    const char* name;
    std::optional<std::string> served;
    std::optional<std::string> signature;
  };
  // It carries the same key id as the real key, so the refusal has to come from the signature
  // itself and not from comparing ids.
  const SigningKey stranger("UPDATEKY");
  const Case cases[] = {
      {"package changed after signing", flip_byte(package_, package_.size() / 2), std::nullopt},
      {"package cut short", package_.substr(0, package_.size() - 1), std::nullopt},
      {"signed by another key", std::nullopt, stranger.sign_text(package_)},
      {"signature text garbled", std::nullopt, "untrusted comment: x\nnot base64\n"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      served_package_ = c.served;
      // Cases without a signature of their own get a fresh valid one, so a bad signature from an
      // earlier turn does not linger.
      signature_ = c.signature.value_or(key_.sign_text(package_));
    }
    auto updater = make_updater();
    ASSERT_TRUE(updater.check(10s).ok()) << c.name;
    const auto downloaded = updater.download(10s, {});
    EXPECT_FALSE(downloaded.ok()) << c.name;
    const auto installed = updater.install();
    ASSERT_FALSE(installed.ok()) << c.name;
    // Install asks for a download first, which shows that the failed one left nothing behind that
    // could be installed.
    EXPECT_EQ(installed.error(), "请先下载更新") << c.name;
    EXPECT_EQ(read_file(program_), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, refuses_to_replace_a_program_outside_the_installed_location) {
  const auto loose = scratch_.path() / "purrlo";
  write_file(loose, "old program");
  // Atomic because the logger runs on the server's threads while the test reads the count.
  std::atomic<int> package_requests = 0;
  server_.server.set_logger([&](const httplib::Request& request, const httplib::Response&) {
    if (request.path == "/purrlo.zip")
      ++package_requests;
  });
  // The public key is passed here as plain text, whereas settings() wraps it in base64; either
  // form is accepted.
  Updater updater({server_.origin() + "/latest.json", key_.public_key_text(), "0.1.26",
                   "linux-x86_64", "purrlo", program_, loose});
  // Looking for updates is allowed from any place; only the download is refused.
  ASSERT_TRUE(updater.check(10s).ok());
  const auto downloaded = updater.download(10s, {});
  ASSERT_FALSE(downloaded.ok());
  EXPECT_THAT(downloaded.error(), HasSubstr("不是安装包安装的"));
  EXPECT_FALSE(updater.install().ok());
  // The location is checked before the package is requested, so nothing is fetched in vain.
  EXPECT_EQ(package_requests, 0);
  EXPECT_EQ(read_file(loose), "old program");
  EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(UpdaterTest, a_genuine_package_of_another_release_or_platform_is_never_installed) {
  struct Case {
    const char* name;
    std::string comment;
    const char* reason;
  };
  const Case cases[] = {
      {"no file named", "timestamp:1765900000\thashed", "没有注明文件名"},
      {"an older release offered as newer",
       "timestamp:1765900000\tfile:purrlo-0.1.20-linux-x86_64.zip\thashed",
       "purrlo-0.1.20-linux-x86_64.zip"},
      {"another platform's package",
       "timestamp:1765900000\tfile:purrlo-0.1.27-darwin-aarch64.zip\thashed",
       "purrlo-0.1.27-darwin-aarch64.zip"},
  };
  for (const auto& c : cases) {
    // The signature is genuine and covers these very bytes, so verification succeeds. Only the
    // signed file name shows that the package belongs to another release or platform.
    serve("0.1.27", key_.sign_text(package_, true, c.comment));
    auto updater = make_updater();
    const auto found = updater.check(10s);
    ASSERT_TRUE(found.ok() && found->has_value()) << c.name;
    const auto downloaded = updater.download(10s, {});
    ASSERT_FALSE(downloaded.ok()) << c.name;
    EXPECT_THAT(downloaded.error(), HasSubstr(c.reason)) << c.name;
    EXPECT_EQ(updater.install().error(), "请先下载更新") << c.name;
    EXPECT_EQ(read_file(program_), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, a_version_that_is_not_newer_or_not_a_version_is_refused) {
  // Each comment names the very package the manifest offers: only the version decides.
  for (const char* version : {"0.1.26", "0.1.25", "v0.1.26", "0.1.27-", "0.1", "latest"}) {
    serve(version, key_.sign_text(package_, true,
                                  "timestamp:1\tfile:purrlo-" + std::string(version) +
                                      "-linux-x86_64.zip\thashed"));
    auto updater = make_updater();
    const auto found = updater.check(10s);
    // Either outcome will do: an error for an unreadable version, or a successful check that finds
    // nothing.
    EXPECT_TRUE(!found.ok() || !found->has_value()) << version;
    EXPECT_FALSE(updater.download(10s, {}).ok()) << version;
    EXPECT_FALSE(updater.install().ok()) << version;
    EXPECT_EQ(read_file(program_), "old program") << version;
  }
}

TEST_F(UpdaterTest, a_package_above_the_size_cap_fails_cleanly) {
  // With a length announced, the size can be refused from the header. Without one, the bytes have
  // to be counted as they arrive. Both must end in the same message.
  for (const bool announced : {true, false}) {
    {
      std::lock_guard lock(mutex_);
      chunked_package_ = !announced;
    }
    auto settings = this->settings();
    // One byte below the real size, so the smallest possible excess is tested.
    settings.largest_package = package_.size() - 1;
    Updater updater(settings);
    ASSERT_TRUE(updater.check(10s).ok());
    std::uint64_t received = 0;
    const auto downloaded = updater.download(10s, [&](auto done, auto) { received = done; });
    ASSERT_FALSE(downloaded.ok()) << announced;
    EXPECT_EQ(downloaded.error(), "下载更新失败：更新文件过大") << announced;
    // Progress must stop short of the full size, even when the excess is a single byte.
    EXPECT_LT(received, package_.size()) << announced;
    EXPECT_FALSE(updater.install().ok());
    EXPECT_EQ(read_file(program_), "old program");
  }
}

TEST_F(UpdaterTest, a_program_the_package_manager_owns_is_left_to_it) {
  std::atomic<int> requests = 0;
  server_.server.set_logger([&](const httplib::Request&, const httplib::Response&) { ++requests; });
  const auto lists = scratch_.path() / "info";
  std::filesystem::create_directories(lists);
  std::ofstream(lists / "purrlo.list") << "/.\n" << program_.string() << "\n";
  auto settings = this->settings();
  settings.package_lists = lists;
  Updater updater(settings);
  EXPECT_TRUE(updater.updated_by_package_manager());
  const auto found = updater.check(10s);
  ASSERT_FALSE(found.ok());
  // The three steps answer the same text, so the user learns that updates come from the package
  // manager whichever one is tried.
  EXPECT_EQ(found.error(), kUpdatedByPackageManager);
  EXPECT_EQ(updater.download(10s, {}).error(), kUpdatedByPackageManager);
  EXPECT_EQ(updater.install().error(), kUpdatedByPackageManager);
  // Ownership is settled from the local lists, before the server is contacted at all.
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(read_file(program_), "old program");
  // A copy the user installed for themselves updates itself.
  EXPECT_FALSE(make_updater().updated_by_package_manager());
}

// Runs a program with `arguments`, its output discarded; answers its exit status.
int run_program(std::vector<std::string> arguments) {
  // Holds pointers into `arguments`, which is taken by value and so stays alive until the child
  // has ended. The closing null pointer marks the end of the list for posix_spawnp.
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty input, a tool that asks a question reads the end of the file instead of waiting
  // for someone to type.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // Reports failure by its return value and not through errno.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  int status = 0;
  // A signal may interrupt the wait before the child has ended; it is then simply started again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1. Real exit statuses run from 0 to 255, so the two cannot be
  // confused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As the publisher works: a key pair made by the minisign tool, each package signed under its own
// file name, which minisign writes into the trusted comment.
TEST_F(UpdaterTest, packages_signed_by_the_minisign_tool_install_only_under_their_own_name) {
  test::TempDir publisher;
  const auto public_key = publisher.path() / "purrlo.pub";
  const auto secret_key = publisher.path() / "purrlo.key";
  // The -W option makes a key without a password, so the signing calls below need nobody to type
  // one.
  ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", public_key, "-s", secret_key}), 0)
      << "the minisign tool (scripts/install-deps) signs like the publisher";
  // Writes the same package bytes under the given name and signs that file. The tool puts the
  // signature beside it with ".minisig" added.
  const auto sign_as = [&](const std::string& file_name) {
    const auto path = publisher.path() / file_name;
    write_file(path, package_, 0644);
    EXPECT_EQ(run_program({"minisign", "-S", "-s", secret_key, "-m", path}), 0);
    return read_file(path.string() + ".minisig");
  };
  auto settings = this->settings();
  settings.public_key = read_file(public_key);

  struct Case {
    const char* signed_as;
    bool installs;
  };
  // Only the last name fits version 0.1.27 on this platform; purrlo.zip fails although the
  // download address ends in it. The accepted case must stay last, because it replaces the program
  // that the others expect to find unchanged.
  const Case cases[] = {
      {"purrlo-0.1.20-linux-x86_64.zip", false},
      {"purrlo-0.1.27-darwin-aarch64.zip", false},
      {"purrlo.zip", false},
      {"purrlo-0.1.27-linux-x86_64.zip", true},
  };
  for (const auto& c : cases) {
    serve("0.1.27", sign_as(c.signed_as));
    Updater updater(settings);
    ASSERT_TRUE(updater.check(10s).ok()) << c.signed_as;
    const auto downloaded = updater.download(10s, {});
    EXPECT_EQ(downloaded.ok(), c.installs) << c.signed_as << ": " << downloaded.error();
    EXPECT_EQ(updater.install().ok(), c.installs) << c.signed_as;
    EXPECT_EQ(read_file(program_), c.installs ? kNewProgram : "old program") << c.signed_as;
  }
}

TEST_F(UpdaterTest, a_copy_the_user_installed_for_themselves_updates_itself) {
  const auto own = scratch_.path() / "home" / ".local" / "bin" / "purrlo";
  std::filesystem::create_directories(own.parent_path());
  write_file(own, "user's copy");
  auto settings = this->settings();
  // Names a file that does not exist, so it cannot be what allows the update. The permission has
  // to come from user_installed_program.
  settings.installed_program = scratch_.path() / "usr" / "bin" / "purrlo";
  settings.running_program = own;
  settings.user_installed_program = own;
  Updater updater(settings);
  ASSERT_TRUE(updater.check(10s).ok());
  const auto downloaded = updater.download(10s, {});
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  ASSERT_TRUE(updater.install().ok());
  EXPECT_EQ(read_file(own), kNewProgram);
  EXPECT_EQ(read_file(program_), "old program");

  // Any other copy is still refused.
  const auto loose = scratch_.path() / "purrlo";
  write_file(loose, "built by hand");
  // The settings still name the user's copy as allowed, but the running program is now a different
  // file.
  settings.running_program = loose;
  Updater elsewhere(settings);
  ASSERT_TRUE(elsewhere.check(10s).ok());
  const auto refused = elsewhere.download(10s, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("不是安装包安装的"));
}

TEST_F(UpdaterTest, a_check_that_gets_no_answer_fails_within_its_time_limit) {
  stall_manifest_ = true;
  auto updater = make_updater();
  const auto found = updater.check(300ms);
  // Released before the assertions, because a failed ASSERT returns at once and would skip it. The
  // waiting handler can then finish.
  server_.release();
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error(), HasSubstr("检查更新失败"));
}

TEST_F(UpdaterTest, a_download_that_stalls_midway_fails_within_its_time_limit) {
  {
    std::lock_guard lock(mutex_);
    // Only the package stalls; the manifest is still served at once, so the check below succeeds
    // and the download is what runs out of time.
    stall_package_ = true;
  }
  auto updater = make_updater();
  ASSERT_TRUE(updater.check(10s).ok());
  std::uint64_t received = 0;
  const auto downloaded = updater.download(300ms, [&](auto done, auto) { received = done; });
  server_.release();
  ASSERT_FALSE(downloaded.ok());
  EXPECT_THAT(downloaded.error(), HasSubstr("下载更新失败"));
  // The 100 bytes sent before the stall did arrive, so the download failed in the middle of the
  // body and not while connecting.
  EXPECT_EQ(received, 100u);
  EXPECT_FALSE(updater.install().ok());
  EXPECT_EQ(read_file(program_), "old program");
}

}  // namespace
}  // namespace purrlo::updater
