#pragma once

#include <string>

#include "platform.h"

namespace copy_and_run {

// Puts a new program file in place of an old one without ever leaving the user without a
// program: the new file is written completely under a temporary name beside the old one
// and then renamed over it in one step, so the path always holds the old program or the
// new one, also when the replacer is killed on the way.
class Replacement {
public:
    enum class Result { Installed, CopyFailed, NotTheVerifiedFile };

    explicit Replacement(NativeString destination);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // True while an entry that is not a folder stands at the destination.
    bool destinationPresent() const;

    // One look whether the old program has ended; touches nothing.
    bool destinationFree() const;

    // Copies the source under a temporary name beside the destination and renames it over
    // the destination, but only when the bytes copied have the SHA-256 expectedDigest (64
    // lower-case hexadecimal digits; empty: any). Otherwise the destination is untouched.
    Result install(const NativeString& source, const std::string& expectedDigest);

private:
    NativeString m_destination;
    NativeString m_partial;
};

}  // namespace copy_and_run
