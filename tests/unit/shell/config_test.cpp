// The configuration compiled into the program: identity, window record, policy and permissions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"

namespace {

// The compiled-in configuration must parse. The single window record is compared as a whole
// against a default-built WindowConfig with only the named fields set.
TEST(AppConfig, IdentityAndWindowRecord) {
  const auto config = quellmar::build_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->product_name, "Quellmar");
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_EQ(config->identifier, "com.tolvik.quellmar");
  EXPECT_EQ(config->program_name, "quellmar");
  EXPECT_EQ(config->description, "Cross-platform desktop GUI for ZeroTier");
  EXPECT_TRUE(config->authors.empty());

  ASSERT_EQ(config->windows.size(), 1u);
  shell::WindowConfig expected;
  expected.label = "main";
  expected.create = true;
  expected.url = "index.html";
  expected.title = "QuellMar";
  expected.width = 1040;
  expected.height = 820;
  expected.min_width = 900;
  expected.min_height = 640;
  // every flag not named keeps the record's default, which the comparison checks as well
  EXPECT_EQ(config->windows[0], expected);

  // Only the "main" window gets permissions, remote content gets none, and the deny list is empty.
  EXPECT_EQ(config->permissions.windows, std::vector<std::string>{"main"});
  EXPECT_FALSE(config->permissions.remote);
  EXPECT_TRUE(config->permissions.deny.empty());
}

// csp_text writes the directives in a fixed order and places the given hashes after 'self' in
// script-src. No other directive gains a source.
TEST(AppConfig, PolicyTextCarriesTheScriptHash) {
  const auto config = quellmar::build_config();
  ASSERT_TRUE(config.has_value());
  const std::string hash(config->assets.script_hash);
  // The hash must be a quoted CSP source expression, 'sha256-…' with both single quotes included.
  ASSERT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
  EXPECT_EQ(shell::csp_text(config->csp, {hash}),
            "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                hash + "; object-src 'none'; base-uri 'none'; form-action 'none'");
}

// Refused texts are empty text, a truncated object, an array, an object with only a product name,
// and an object with an empty identifier and empty windows and csp.
TEST(AppConfig, BadConfigurationTextIsRefused) {
  for (const char* text :
       {"", "{", "[]", R"({"productName":"x"})",
        R"({"productName":"a","version":"1","identifier":"","programName":"p","windows":[],
                               "csp":[],"permissions":{}})"}) {
    EXPECT_FALSE(shell::parse_app_config(text).has_value()) << text;
  }
}

// Dots become '/' with a leading '/'. A hyphen, which a D-Bus object path element cannot contain,
// becomes '_'.
TEST(AppConfig, BusObjectPathOfTheSingleInstanceName) {
  EXPECT_EQ(shell::bus_object_path("com.tolvik.quellmar.SingleInstance"),
            "/com/tolvik/quellmar/SingleInstance");
  EXPECT_EQ(shell::bus_object_path("org.my-app.X"), "/org/my_app/X");
}

}  // namespace
