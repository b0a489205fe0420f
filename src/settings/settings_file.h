// The block-size record's file in the host's directory, with the ANSI file functions.
#pragma once

#include "settings/settings_record.h"

namespace zq {

// The record in zq_mos.dat in `directory`; the defaults when it cannot be read. Read afresh on every call:
// the file, not a record in memory, carries a choice from the dialog to the next run.
MosaicSettings LoadSettings(const char* directory);

// Writes `settings` to zq_mos.dat in `directory`, creating or truncating it. 1 when all 8 bytes were written.
int SaveSettings(const char* directory, const MosaicSettings& settings);

} // namespace zq
