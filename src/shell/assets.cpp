/*
 * Maps embedded files to the bytes and headers served for them. mime_for_path picks a media type
 * from the extension, find_file scans a table for an exact path, and file_bytes returns stored
 * bytes as they are or passes them through brotli_decompress, which insists on the recorded raw
 * size. brotli_compress is the encoding counterpart, and script_hash_source turns a script into a
 * content-security-policy hash source using GLib's SHA-256 and base64.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <array>
#include <utility>

#include "glib/owned.hpp"

namespace shell {

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  // Only the last path segment is searched, so a dot in a directory name is no extension;
  // "/a.b/file" gives octet-stream, and "/app.min.js" gives ".js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = name.substr(dot);
    // The comparison is case-sensitive: ".PNG" is unknown.
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

// Linear scan; with duplicate paths the first entry wins.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view compressed,
                                             std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t out_size = expected_size;
  // One spare byte would be needed to detect a longer stream; the decoder reports that as an error
  // because the output buffer is too small, which is what we want.
  const auto rc = BrotliDecoderDecompress(compressed.size(),
                                          reinterpret_cast<const uint8_t*>(compressed.data()),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // Success alone is not enough: a stream decoding to fewer bytes than expected also yields none,
  // so any result holds exactly expected_size bytes.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
  return out;
}

std::string brotli_compress(std::string_view raw, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  // A zero bound is replaced by the input size plus 1024 bytes.
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    // Failure is reported only as an empty string.
    return {};
  }
  // The buffer was sized to the bound; shrink it to the bytes written.
  out.resize(size);
  return out;
}

std::optional<std::string> file_bytes(const EmbeddedFile& file) {
  const std::string_view stored(reinterpret_cast<const char*>(file.data), file.size);
  if (!file.compressed) return std::string(stored);
  return brotli_decompress(stored, file.raw_size);
}

std::string script_hash_source(std::string_view script) {
  const glib::Checksum sum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  // A SHA-256 digest is 32 bytes, which base64-encodes to 44 characters, one of them '=' padding.
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum.get(), digest, &len);
  const glib::Chars b64(g_base64_encode(digest, len));
  return "'sha256-" + std::string(b64.get()) + "'";
}

}  // namespace shell
