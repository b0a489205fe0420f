#include "batch_pipeline.h"

namespace zqhost {

int BatchExitCode(const std::vector<FileOutcome>& outcomes) {
    int code = 0;
    for (const FileOutcome& o : outcomes) {
        if (o.result == FileResult::Failed) return 2;
        if (o.result == FileResult::Refused) code = 1;
    }
    return code;
}

} // namespace zqhost
