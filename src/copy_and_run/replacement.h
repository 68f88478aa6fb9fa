#pragma once

#include "platform.h"

namespace copy_and_run {

// Puts a new program file in place of an old one without ever leaving the user without a
// program: the old file is moved aside (not deleted) until the new one is complete under
// its final name, and moved back if anything fails on the way.
class Replacement {
public:
    explicit Replacement(NativeString destination);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // True while an entry that is not a folder stands at the destination.
    bool destinationPresent() const;

    // One attempt to free the destination; fails while the old program still runs.
    bool tryFreeDestination();

    // Writes the source under a temporary name beside the destination and renames it into
    // place; the old file is dropped only then. On failure the old file is put back.
    bool install(const NativeString& source);

private:
    void restoreOld();

    NativeString FDestination;
    NativeString FAside;
    NativeString FPartial;
    bool FOldAside = false;
};

}  // namespace copy_and_run
