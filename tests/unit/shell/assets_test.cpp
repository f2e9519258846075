// The embedded-file table and the Brotli layer that serves it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/embedded.hpp"
#include "shell/assets.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_model.hpp"

namespace {

// Every /assets path the page links must be in the web table, compressed, and decompress to
// raw_size with the right media type. The single script's hash must equal the one stored in the
// table.
TEST(EmbeddedFiles, PageScriptAndStyleSheetWithTheirMediaTypes) {
  const auto& table = quellmar::embedded_assets();
  const auto* page = shell::find_file(table.web, "/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  const auto html = shell::file_bytes(*page);
  ASSERT_TRUE(html.has_value());

  // Every asset the page names is in the table, with the media type WebKit needs to accept it.
  const std::regex ref(R"re((src|href)="(/assets/[^"]+)")re");
  int scripts = 0;
  int sheets = 0;
  for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it) {
    const std::string path = (*it)[2];
    const auto* file = shell::find_file(table.web, path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_TRUE(file->compressed);
    const auto bytes = shell::file_bytes(*file);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(bytes->size(), file->raw_size);
    if (path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(file->mime, "text/javascript; charset=utf-8");
      // The stored script_hash must equal the hash computed from the decompressed script bytes.
      EXPECT_EQ(table.script_hash, shell::script_hash_source(*bytes));
      // Known digests, so the hash itself is checked and not only agreement with the generator.
      EXPECT_EQ(shell::script_hash_source(""),
                "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
      EXPECT_EQ(shell::script_hash_source("abc"),
                "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    } else if (path.ends_with(".css")) {
      ++sheets;
      EXPECT_EQ(file->mime, "text/css; charset=utf-8");
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(shell::find_file(table.web, "/missing.html"), nullptr);
  EXPECT_EQ(shell::find_file(table.web, "index.html"), nullptr);  // paths are exact
}

// A file in the resources table cannot be fetched through the web table, whether by bare name or
// with a leading slash.
TEST(EmbeddedFiles, ResourcesAreNotServed) {
  const auto& table = quellmar::embedded_assets();
  for (const char* name :
       {"app.json", "app.png", "tray-online.png", "tray-relayed.png", "tray-offline.png"}) {
    EXPECT_NE(shell::find_file(table.resources, name), nullptr) << name;
    EXPECT_EQ(shell::find_file(table.web, name), nullptr) << name;
    EXPECT_EQ(shell::find_file(table.web, std::string("/") + name), nullptr) << name;
  }
}

// The extension is taken from the last path segment and matched case-sensitively, so /dir.js/file
// and /file.JS fall back to application/octet-stream.
TEST(MediaTypes, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AbC.js", "text/javascript; charset=utf-8"},
      {"/assets/index-AbC.css", "text/css; charset=utf-8"},
      {"/a/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/file.JS", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(shell::mime_for_path(path), mime) << path;
}

// Round trips for an empty string, one byte, a repetitive run and 200000 bytes of varied data.
// Decompression also requires the expected size to match exactly.
TEST(Brotli, RoundTripAndDamagedData) {
  std::string big;
  // Byte i is (i * 7919) % 251, giving data that compresses poorly; for example, i = 1 gives 7919
  // % 251 = 138.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  for (const std::string& raw : {std::string(), std::string("a"), std::string(5000, 'x'), big}) {
    const auto packed = shell::brotli_compress(raw);
    EXPECT_EQ(shell::brotli_decompress(packed, raw.size()), raw);
    // a wrong expected size is refused instead of served truncated or padded
    EXPECT_FALSE(shell::brotli_decompress(packed, raw.size() + 1).has_value());
    if (!raw.empty()) {
      // raw.size() - 1 would wrap around for the empty string, so that check is skipped there.
      EXPECT_FALSE(shell::brotli_decompress(packed, raw.size() - 1).has_value());
    }
  }
  auto packed = shell::brotli_compress(big);
  // A stream cut in half must fail rather than yield a prefix.
  packed.resize(packed.size() / 2);
  EXPECT_FALSE(shell::brotli_decompress(packed, big.size()).has_value());
  EXPECT_FALSE(shell::brotli_decompress("not brotli at all", 10).has_value());
}

// Each tray PNG must decode to a 32×32 RGBA image whose opaque pixels average within 12 per
// channel of the expected colour.
TEST(TrayImages, DecodeToTheirColours) {
  const auto& table = quellmar::embedded_assets();
  // A resource missing from the table gives an empty view.
  const auto png = [&](const char* name) {
    const auto* f = shell::find_file(table.resources, name);
    return f ? std::string_view(reinterpret_cast<const char*>(f->data), f->size)
             : std::string_view();
  };
  tray::set_builtin_icons(
      {png("tray-online.png"), png("tray-relayed.png"), png("tray-offline.png")});
  struct Expect {
    tray::TrayIconKind kind;
    int r, g, b;
  };
  for (const auto& e : {Expect{tray::TrayIconKind::Online, 0x46, 0xCD, 0xA3},
                        Expect{tray::TrayIconKind::Relayed, 0xDB, 0xA6, 0x4C},
                        Expect{tray::TrayIconKind::Offline, 0x73, 0x81, 0x89}}) {
    const auto image = tray::icon_for(e.kind);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(image.get()), 4);
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* px = gdk_pixbuf_get_pixels(image.get());
    long sum[3] = {0, 0, 0};
    long opaque = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The rowstride may exceed 32 * 4, so rows are stepped by stride, and each pixel is four
        // bytes in RGBA order.
        const guchar* p = px + y * stride + x * 4;
        // Only fully opaque pixels count, so antialiased edges and the transparent background do
        // not shift the average.
        if (p[3] != 255) continue;
        ++opaque;
        for (int i = 0; i < 3; ++i) sum[i] += p[i];
      }
    }
    ASSERT_GT(opaque, 200);  // a disc about 18 pixels across
    // The sums are divided as integers, truncating each channel's average over the opaque pixels.
    EXPECT_NEAR(sum[0] / opaque, e.r, 12);
    EXPECT_NEAR(sum[1] / opaque, e.g, 12);
    EXPECT_NEAR(sum[2] / opaque, e.b, 12);
  }
}

}  // namespace
