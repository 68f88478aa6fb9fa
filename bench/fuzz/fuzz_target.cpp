// One libFuzzer target per parser; TESSAVO_FUZZ_CHECK names the property check
// (tests/fuzz/input_checks.h). A broken property aborts with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        tessavo::fuzzcheck::TESSAVO_FUZZ_CHECK(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const tessavo::fuzzcheck::PropertyViolated& e) {
        std::fprintf(stderr, "property violated: %s\n", e.what());
        std::abort();
    }
    return 0;
}
