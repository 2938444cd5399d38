// Turns the built pages into the host's asset table: every file Brotli-compressed into one blob
// that the assembler includes, and a small table source that points into it.
//
//   purrlo_embed_assets <pages dist folder> <output .cpp> <output blob>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/media_types.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string mime_type(const fs::path& file) {
  return std::string(purrlo::util::media_type_for_extension(file.extension().string()));
}

bool is_text(const std::string& mime) {
  return mime.starts_with("text/") || mime.find("json") != std::string::npos ||
         mime.find("svg") != std::string::npos;
}

std::string compress(const std::string& raw, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: purrlo_embed_assets <dist> <table.cpp> <blob>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  if (!fs::is_directory(dist)) {
    std::cerr << "no built pages at " << dist << " (build the pages first)\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::string blob;
  std::ostringstream table;
  std::uint64_t digest =
      1469598103934665603ull;  // FNV-1a of the blob, so a content change recompiles
  for (const auto& file : files) {
    const std::string raw = read(file);
    const std::string mime = mime_type(file);
    const std::string packed = compress(raw, is_text(mime) ? 11 : 5);
    // Appended, not `"/" + …`, which GCC 12 misreads as an overlapping copy.
    const std::string path = std::string("/").append(fs::relative(file, dist).generic_string());
    table << "    {\"" << escaped(path) << "\", \"" << mime << "\", {purrlo_assets_blob + "
          << blob.size() << ", " << packed.size() << "}, " << raw.size() << "},\n";
    blob += packed;
  }
  for (unsigned char c : blob)
    digest = (digest ^ c) * 1099511628211ull;

  std::ofstream(argv[3], std::ios::binary) << blob;
  std::ofstream source(argv[2]);
  source << "// Generated from the built pages; do not edit. Blob digest " << std::hex << digest
         << std::dec << ".\n"
         << "#include \"app/web_content.h\"\n\n"
         << "extern \"C\" const char purrlo_assets_blob[];\n"
         << "__asm__(\".section .rodata\\n.global purrlo_assets_blob\\n.balign 16\\n"
            "purrlo_assets_blob:\\n.incbin \\\""
         << escaped(fs::absolute(argv[3]).string()) << "\\\"\\n.byte 0\\n.previous\\n\");\n\n"
         << "namespace purrlo::app {\n\n"
         << "std::span<const EmbeddedAsset> embedded_assets() {\n"
         << "  static const EmbeddedAsset assets[] = {\n"
         << table.str() << "  };\n"
         << "  return assets;\n}\n\n}  // namespace purrlo::app\n";
  std::cout << "embedded " << files.size() << " files, " << blob.size() << " bytes compressed\n";
  return 0;
}
