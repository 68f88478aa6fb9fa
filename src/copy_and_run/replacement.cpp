#include "replacement.h"

#include <utility>

namespace copy_and_run {

namespace {

NativeString withSuffix(const NativeString& path, const char* suffix)
{
    NativeString result = path;
    for (const char* c = suffix; *c; ++c)
        result.push_back(static_cast<NativeChar>(*c));
    return result;
}

}  // namespace

Replacement::Replacement(NativeString destination)
    : FDestination(std::move(destination)), FPartial(withSuffix(FDestination, ".copy_and_run-new"))
{
}

Replacement::~Replacement()
{
    removeFile(FPartial);
}

bool Replacement::destinationPresent() const
{
    return isFile(FDestination);
}

bool Replacement::destinationFree() const
{
    return isFree(FDestination);
}

Replacement::Result Replacement::install(const NativeString& source,
                                         const std::string& expectedDigest)
{
    Sha256 digest;
    const bool present = destinationPresent();
    if (!writeCopy(source, FPartial, present ? FDestination : NativeString{}, digest))
        return Result::CopyFailed;
    // The bytes that go into place are the ones hashed: a file swapped after the program
    // verified it never runs.
    if (!expectedDigest.empty() && digest.hexDigest() != expectedDigest) {
        removeFile(FPartial);
        return Result::NotTheVerifiedFile;
    }
    if (!renameOver(FPartial, FDestination)) {
        removeFile(FPartial);
        return Result::CopyFailed;
    }
    return Result::Installed;
}

}  // namespace copy_and_run
