#pragma once

#include <functional>

namespace tessavo {

class TfmMain;

// The program Tessavo from start to end: the application, the settings and logins, the single
// instance, the main window and the orderly end of the run; returns the exit code.
// prepareWindow, when given, gets the main window before it shows: the way in of the test
// hooks (tests/app/program_with_test_hooks.cpp). The shipped program (main.cpp) has none.
int runProgram(int argc, char** argv, const std::function<void(TfmMain&)>& prepareWindow = {});

}  // namespace tessavo
