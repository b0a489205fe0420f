// The options export: the stored block size into the dialog, and back into the file on OK.
#include "host/exports.h"
#include "host/module.h"
#include "settings/options_dialog.h"
#include "settings/settings_file.h"

extern "C" std::int32_t WINAPI FilterOption(HWND owner, const char* directory) {
    zq::MosaicSettings settings = zq::LoadSettings(directory);
    // After Cancel the abandoned values go with `settings`; a failed save is not reported.
    if (zq::RunOptionsDialog(zq::ModuleInstance(), owner, settings)) zq::SaveSettings(directory, settings);
    return 1;
}
