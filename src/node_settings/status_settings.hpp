// The node's port settings as the running service reports them; the record itself is one of the
// service's records (zt/models), named here for the settings code that converts it.
#pragma once

#include "zt/models/status_settings.hpp"

namespace node_settings {

using StatusSettings = zt::models::StatusSettings;

}  // namespace node_settings
