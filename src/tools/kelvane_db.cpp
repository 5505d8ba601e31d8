// kelvane-db: adds, replaces, renames, removes and lists the texts of a
// database directory. Calls in.
#include <string>
#include <vector>

#include "db/kelvane_db.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
    return kelvane::run_kelvane_db(std::vector<std::string>(argv + 1, argv + argc),
                                   KELVANE_VERSION);
}
