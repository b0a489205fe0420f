// The options dialog (template IDD_MOSAIC of the module's resources).
#pragma once

#include <windows.h>

#include "settings/settings_record.h"

namespace zq {

// Runs the modal dialog owned by `owner`, editing `settings` in place with every accepted keystroke or arrow
// click. True when it ended with OK: only then should the caller keep the values.
bool RunOptionsDialog(HINSTANCE module, HWND owner, MosaicSettings& settings);

} // namespace zq
