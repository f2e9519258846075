// Build-time generator of the embedded-file table.
//
//   qm_embed_gen OUT.cpp --web DIR [--resource NAME=FILE]...
//
// Every file under DIR becomes a web file keyed "/" + its relative path, Brotli-compressed; each
// resource is stored as it is. The SHA-256 of the script module (the .js file under assets/) goes
// into the table as a CSP source expression. OUT.cpp is only rewritten when its text changes.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_source(const std::string& data) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()),
                    static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  std::string mime;
  std::string stored;
  std::size_t raw_size;
  bool compressed;
};

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n  ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

void write_table(std::ostream& out, const char* name, const std::vector<Entry>& entries,
                 const char* prefix) {
  out << "const shell::EmbeddedFile " << name << "[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    out << "  {" << cpp_string(e.key) << ", " << cpp_string(e.mime) << ", " << prefix << i << ", "
        << e.stored.size() << ", " << e.raw_size << ", " << (e.compressed ? "true" : "false")
        << "},\n";
  }
  if (entries.empty()) out << "  {\"\", \"\", nullptr, 0, 0, false},\n";
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 4)
      throw std::runtime_error("usage: qm_embed_gen OUT.cpp --web DIR [--resource NAME=FILE]...");
    const fs::path out_path = argv[1];
    fs::path web_dir;
    std::vector<std::pair<std::string, fs::path>> resources;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--web" && i + 1 < argc) {
        web_dir = argv[++i];
      } else if (a == "--resource" && i + 1 < argc) {
        const std::string r = argv[++i];
        const auto eq = r.find('=');
        if (eq == std::string::npos) throw std::runtime_error("bad resource " + r);
        resources.emplace_back(r.substr(0, eq), r.substr(eq + 1));
      } else {
        throw std::runtime_error("unknown argument " + a);
      }
    }
    std::vector<Entry> web;
    std::vector<Entry> res;
    std::string script_hash;
    std::vector<fs::path> files;
    for (const auto& de : fs::recursive_directory_iterator(web_dir)) {
      if (de.is_regular_file()) files.push_back(de.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      const std::string key = "/" + fs::relative(f, web_dir).generic_string();
      const std::string raw = read_file(f);
      const std::string packed = shell::brotli_compress(raw);
      if (packed.empty() && !raw.empty()) throw std::runtime_error("compression failed for " + key);
      if (shell::brotli_decompress(packed, raw.size()) != raw)
        throw std::runtime_error("round trip failed: " + key);
      if (key.starts_with("/assets/") && key.ends_with(".js")) {
        if (!script_hash.empty())
          throw std::runtime_error("more than one script module under assets/");
        script_hash = sha256_source(raw);
      }
      web.push_back({key, std::string(shell::mime_for_path(key)), packed, raw.size(), true});
    }
    for (const auto& [name, path] : resources) {
      const std::string raw = read_file(path);
      res.push_back(
          {name, std::string(shell::mime_for_path(path.string())), raw, raw.size(), false});
    }

    std::ostringstream out;
    out << "// Generated by qm_embed_gen; do not edit.\n#include \"lib/embedded.hpp\"\n\nnamespace "
           "{\n";
    for (std::size_t i = 0; i < web.size(); ++i)
      write_array(out, "w" + std::to_string(i), web[i].stored);
    for (std::size_t i = 0; i < res.size(); ++i)
      write_array(out, "r" + std::to_string(i), res[i].stored);
    write_table(out, "kWeb", web, "w");
    write_table(out, "kResources", res, "r");
    out << "}  // namespace\n\nnamespace quellmar {\n\nconst shell::AssetTable& embedded_assets() "
           "{\n"
        << "  static const shell::AssetTable table{std::span<const shell::EmbeddedFile>(kWeb, "
        << web.size() << "), std::span<const shell::EmbeddedFile>(kResources, " << res.size()
        << "), " << cpp_string(script_hash)
        << "};\n  return table;\n}\n\n}  // namespace quellmar\n";

    const std::string text = out.str();
    std::string old;
    if (fs::exists(out_path)) old = read_file(out_path);
    if (old != text) {
      fs::create_directories(out_path.parent_path());
      std::ofstream o(out_path, std::ios::binary | std::ios::trunc);
      o << text;
      if (!o) throw std::runtime_error("cannot write " + out_path.string());
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qm_embed_gen: " << e.what() << "\n";
    return 1;
  }
}
