#pragma once
// How the GDAL-backed readers call GDAL: every call runs inside a CallScope,
// and files are opened only through openDataset, which lets no driver but the
// caller's look at the file and its companions, and nothing reach a network.

#include "core/GeoLock.h"
#include "io/FileSpec.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Brevant::GDALAccess {

// For the calling thread only, while it lives: numbers parse and print with
// a dot; GDAL's messages go to the standard error stream; GDAL neither reads
// nor writes the ".aux.xml" files it keeps beside images; GDAL may fetch no
// URL, whatever a file names. Every previous setting comes back afterwards.
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    struct SavedOption {
        const char* key;
        std::string value;
        bool wasSet;
    };

    BVCNumericLocaleScope m_locale;
    std::vector<SavedOption> m_saved;
};

// Once per process: GDAL's block cache limit.
void configureOnce();

// Companion files GDAL may look at beside `path`: an overview file
// ("<name>.ovr") when it is a TIFF file, and nothing else.
std::vector<std::string> listCompanionFiles(const std::string& path);

// Closes a dataset inside a CallScope.
struct DatasetCloser {
    void operator()(void* dataset) const;
};
using DatasetHandle = std::unique_ptr<void, DatasetCloser>;

// Opens `path` read-only as a raster with one of `drivers` (GDAL short
// names). Only a regular local file is handed to GDAL, by its absolute path,
// so names GDAL would read as special syntax never get there. Empty when the
// file is not one, or no listed driver opens it. Call inside a CallScope.
DatasetHandle openDataset(const BVFileSpec& path, std::span<const char* const> drivers);

// True when at least one of `drivers` is registered with GDAL.
bool anyDriverRegistered(std::span<const char* const> drivers);

} // namespace Brevant::GDALAccess
