// SPDX-License-Identifier: MIT
// The devices subcommand: the library's device table (api/device_rows.h), as text or JSON.
#pragma once

namespace tool {

int printDevices(bool json);

} // namespace tool
