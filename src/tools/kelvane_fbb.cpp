#include "adapter/fbb_adapter.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
    return kelvane::run_fbb_adapter(argc, argv, KELVANE_VERSION);
}
