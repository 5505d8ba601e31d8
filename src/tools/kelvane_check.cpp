#include "check/database_check.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "2.13"
#endif

int main(int argc, char** argv) {
    return kelvane::run_database_check(argc, argv, KELVANE_VERSION);
}
