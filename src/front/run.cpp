// The run. See run.h.
#include "front/run.h"

#include "services/failure.h"
#include "services/process.h"

namespace kelvane {

int serve_request(int argc, const char* const* argv) {
    set_command_line(argc, argv);
    try {
        try {
            end_run(0);
        } catch (const Failure& failure) {
            untrapped_failure(failure);
        }
    } catch (const RunEnd& end) {
        return end.status;
    }
    return 0;
}

}  // namespace kelvane
