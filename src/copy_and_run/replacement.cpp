/*
 * Installs a program file in a fixed order: copy to the partial name while hashing, compare the
 * digest, rename. The partial file is also removed on destruction, which finds nothing after a
 * successful install.
 */
#include "replacement.h"

#include <utility>

namespace copy_and_run {

namespace {

// Widens each character by itself, so the suffix must be ASCII. "tool.exe" becomes
// "tool.exe.copy_and_run-new", in the same folder, where a rename needs no copying.
NativeString withSuffix(const NativeString& path, const char* suffix)
{
    NativeString result = path;
    for (const char* c = suffix; *c; ++c)
        result.push_back(static_cast<NativeChar>(*c));
    return result;
}

}  // namespace

Replacement::Replacement(NativeString destination)
    : m_destination(std::move(destination)),
      m_partial(withSuffix(m_destination, ".copy_and_run-new"))
{
}

Replacement::~Replacement()
{
    removeFile(m_partial);
}

bool Replacement::destinationPresent() const
{
    return isFile(m_destination);
}

bool Replacement::destinationFree() const
{
    return isFree(m_destination);
}

Replacement::Result Replacement::install(const NativeString& source,
                                         const std::string& expectedDigest)
{
    Sha256 digest;
    // An existing destination lends its permissions; otherwise the empty path selects those of a
    // new file.
    const bool present = destinationPresent();
    if (!writeCopy(source, m_partial, present ? m_destination : NativeString{}, digest))
        return Result::CopyFailed;
    // The bytes that go into place are the ones hashed: a file swapped after the program
    // verified it never runs.
    if (!expectedDigest.empty() && digest.hexDigest() != expectedDigest) {
        removeFile(m_partial);
        return Result::NotTheVerifiedFile;
    }
    if (!renameOver(m_partial, m_destination)) {
        removeFile(m_partial);
        return Result::CopyFailed;
    }
    return Result::Installed;
}

}  // namespace copy_and_run
