#pragma once

// SHA-256 of a byte stream (FIPS 180-4), for the check of what the replacer copies
// against the digest of the build the program verified.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace copy_and_run {

class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; ends the stream.
    std::string hexDigest();

private:
    void block(const unsigned char* p);

    std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

}  // namespace copy_and_run
