/*
 * Passes the command line to gui_test::RunTests and exits with its result.
 */
#include "gui_test_support.h"

int main(int argc, char** argv) {
    return gui_test::RunTests(argc, argv);
}
