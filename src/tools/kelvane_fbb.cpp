#include "adapter/fbb_adapter.h"
#include "front/run.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
    // kelvane's run goes along, so that a request needs no second program
    // start.
    return kelvane::run_fbb_adapter(argc, argv, KELVANE_VERSION, kelvane::serve_request);
}
