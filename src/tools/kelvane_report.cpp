// kelvane-report: what users asked for and got, from the request logs.
// Calls in.
#include <string>
#include <vector>

#include "report/kelvane_report.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
    return kelvane::run_kelvane_report(std::vector<std::string>(argv + 1, argv + argc),
                                       KELVANE_VERSION);
}
