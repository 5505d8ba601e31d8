#include "adapter/fbb_adapter.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "2.13"
#endif

int main(int argc, char** argv) {
    return kelvane::run_fbb_adapter(argc, argv, KELVANE_VERSION);
}
