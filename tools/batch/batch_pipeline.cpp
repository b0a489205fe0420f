/*
 * Reduces a batch's outcomes to one exit status: a failure outweighs refusals, and an empty batch
 * is OK.
 */
#include "batch_pipeline.h"

#include "exit_status.h"

namespace zqhost {

int BatchExitCode(const std::vector<FileOutcome>& outcomes) {
    int code = kExitOk;
    for (const FileOutcome& o : outcomes) {
        if (o.result == FileResult::Failed) return kExitUsage;
        if (o.result == FileResult::Refused) code = kExitRefused;
    }
    return code;
}

} // namespace zqhost
