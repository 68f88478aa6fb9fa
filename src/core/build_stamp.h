#pragma once

namespace tessavo {
// The moment of this build, "yyyy-mm-dd hh:nn:ss".
const char* buildStamp();
// "WIN64" on Windows x86-64, "LINUX64" on Linux x86-64.
const char* buildTarget();
}  // namespace tessavo
