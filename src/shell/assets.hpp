#pragma once
// Embedded files: the table written at build time by qm_embed_gen, and the helpers that serve it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One file compiled into the program. Web files are Brotli-compressed; resources are stored as they
// are.
struct EmbeddedFile {
  std::string_view path;  // request path, e.g. "/index.html"
  std::string_view mime;  // media type sent as Content-Type
  const unsigned char* data;
  std::size_t size;      // stored bytes
  std::size_t raw_size;  // bytes after decompression
  bool compressed;
};

struct AssetTable {
  std::span<const EmbeddedFile> web;        // served under the custom scheme
  std::span<const EmbeddedFile> resources;  // configuration text and images, never served
  std::string_view script_hash;  // "'sha256-…'" of the uncompressed script module, or empty
};

// Media type by file extension; "application/octet-stream" when unknown.
std::string_view mime_for_path(std::string_view path);

// Finds a file by exact path; nullptr when absent.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path);

// The file's bytes as served: decompressed when stored compressed. Empty optional when the stored
// data does not decode to exactly raw_size bytes.
std::optional<std::string> file_bytes(const EmbeddedFile& file);

// Brotli helpers (the encoder is used by the build-time generator and the tests).
std::optional<std::string> brotli_decompress(std::string_view compressed,
                                             std::size_t expected_size);
std::string brotli_compress(std::string_view raw, int quality = 11);

// The policy source that allows exactly this script: "'sha256-<base64 of its SHA-256>'".
std::string script_hash_source(std::string_view script);

}  // namespace shell
