// The module-global block-size record and its file in the host's directory.
#pragma once

#include "settings/settings_record.h"

namespace zq {

// The record the dialog edits and the filter reads.
MosaicSettings& CurrentSettings();

// Reads zq_mos.dat from `directory` into the record; the defaults when it cannot be read. Always 1.
int LoadSettings(const char* directory);

// Writes the record to zq_mos.dat in `directory`, creating or truncating it. 1 when all 8 bytes were written.
int SaveSettings(const char* directory);

} // namespace zq
