/*
 * Process entry point: the result of serve_request becomes the exit status.
 */
#include "front/run.h"

int main(int argc, char** argv) {
    return kelvane::serve_request(argc, argv);
}
