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
    : FDestination(std::move(destination)),
      FAside(withSuffix(FDestination, ".copy_and_run-old")),
      FPartial(withSuffix(FDestination, ".copy_and_run-new"))
{
}

Replacement::~Replacement()
{
    restoreOld();
}

bool Replacement::destinationPresent() const
{
    return isFile(FDestination);
}

bool Replacement::tryFreeDestination()
{
    if (!moveAsideIfFree(FDestination, FAside))
        return false;
    FOldAside = true;
    return true;
}

bool Replacement::install(const NativeString& source)
{
    const bool written = writeCopy(source, FPartial, FOldAside ? FAside : NativeString{});
    if (!written || !renameOver(FPartial, FDestination)) {
        removeFile(FPartial);
        restoreOld();
        return false;
    }
    if (FOldAside) {
        removeFile(FAside);
        FOldAside = false;
    }
    return true;
}

void Replacement::restoreOld()
{
    if (FOldAside && renameOver(FAside, FDestination))
        FOldAside = false;
}

}  // namespace copy_and_run
