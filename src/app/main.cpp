// Tessavo: manual thread-break records and their comparison with the patrol robot.
//
// The shipped program: no test hooks (they live in the test-only build of
// tests/app/program_with_test_hooks.cpp).
#include "app/program.h"

int main(int argc, char** argv)
{
    return tessavo::runProgram(argc, argv);
}
