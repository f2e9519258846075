#pragma once
// The table of files compiled into the program (generated at build time by qm_embed_gen).

#include "shell/assets.hpp"

namespace quellmar {

// Web files (the built interface) and resources ("app.json", "app.png", "tray-online.png",
// "tray-relayed.png", "tray-offline.png").
const shell::AssetTable& embedded_assets();

}  // namespace quellmar
