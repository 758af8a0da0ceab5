/*
 * Implements the GDAL call guards, the one-time cache limit and the restricted file open.
 * CallScope saves each thread-local option listed in kScopedOptions into m_saved and then
 * overrides it. It also pushes a message handler that prints to standard error and an HTTP
 * callback that fails every fetch; its destructor pops both and restores every saved option.
 * openDataset passes GDAL only an existing regular file, by its normalised absolute path and never
 * a "/vsi" name, together with a sibling list of that file plus at most one TIFF overview.
 * DatasetCloser opens its own CallScope, so a handle can be released outside any scope.
 */
#include "readers/GDALAccess.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <gdal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace Brevant::GDALAccess {

namespace {

// Bytes of GDAL's block cache.
constexpr GIntBig kCacheLimit = 50000000;

// One thread-local GDAL configuration option that CallScope sets for its lifetime.
struct ScopedOption {
    const char* key;
    const char* value;
};

constexpr std::array kScopedOptions = {
    // The ".aux.xml" beside an image may name any file or URL as its overviews.
    ScopedOption{"GDAL_PAM_ENABLED", "NO"},
    // GDAL's network file systems open only this one name, and names ending
    // in one of these extensions; every name they see begins with "/vsi", and
    // no URL may end in a control character.
    ScopedOption{"CPL_VSIL_CURL_ALLOWED_FILENAME", "-"},
    ScopedOption{"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", "\x01"},
};

// Severities other than the four listed, such as CE_None, return without printing; a null message
// prints as an empty string, so a failure numbered 1 with message "x" prints "GDAL: FAILURE: x
// [1]".
void CPL_STDCALL printMessage(CPLErr kind, CPLErrorNum number, const char* message)
{
    const char* label = nullptr;
    switch (kind) {
    case CE_Debug: label = "DEBUG"; break;
    case CE_Warning: label = "WARNING"; break;
    case CE_Failure: label = "FAILURE"; break;
    case CE_Fatal: label = "FATAL"; break;
    default: return;
    }
    std::fprintf(stderr, "GDAL: %s: %s [%d]\n", label, message ? message : "", number);
}

// Answers every HTTP request GDAL makes on this thread with a failure.
CPLHTTPResult* refuseFetch(const char* url, CSLConstList, GDALProgressFunc, void*,
                           CPLHTTPFetchWriteFunc, void*, void*)
{
    // CPLCalloc zero-fills the result, so every field not set below stays empty or zero; the
    // nonzero status marks the fetch as failed.
    auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    result->nStatus = 1;
    result->pszErrBuf = CPLStrdup("network access is disabled while reading images");
    CPLError(CE_Failure, CPLE_AppDefined, "refused to fetch %s", url ? url : "");
    return result;
}

// A file shorter than four bytes, or one that cannot be opened, makes the read fail and returns
// false.
bool startsWithTiffSignature(const std::filesystem::path& path)
{
    std::array<char, 4> head{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head.data(), head.size()))
        return false;
    const std::string_view s(head.data(), head.size());
    // Classic and big TIFF, either byte order.
    return s == std::string_view("II*\0", 4) || s == std::string_view("MM\0*", 4) ||
           s == std::string_view("II+\0", 4) || s == std::string_view("MM\0+", 4);
}

} // namespace

// Each option's earlier value is saved before the override; wasSet tells an unset option apart
// from one set to an empty string.
CallScope::CallScope()
{
    m_saved.reserve(kScopedOptions.size());
    for (const ScopedOption& option : kScopedOptions) {
        const char* previous = CPLGetThreadLocalConfigOption(option.key, nullptr);
        // The earlier value is copied into a std::string because the pointer GDAL returned need
        // not stay valid once the option is set again.
        m_saved.push_back({option.key, previous ? previous : "", previous != nullptr});
        CPLSetThreadLocalConfigOption(option.key, option.value);
    }
    // The handler and the callback are pushed after the options and popped first in the
    // destructor, so the stacks unwind in reverse order.
    CPLPushErrorHandlerEx(printMessage, nullptr);
    CPLHTTPPushFetchCallback(refuseFetch, nullptr);
}

CallScope::~CallScope()
{
    CPLHTTPPopFetchCallback();
    CPLPopErrorHandler();
    // An option that was unset before the scope is set back to null, which clears it rather than
    // leaving an empty value.
    for (const SavedOption& saved : m_saved)
        CPLSetThreadLocalConfigOption(saved.key, saved.wasSet ? saved.value.c_str() : nullptr);
}

// std::call_once makes concurrent first callers wait until the cache limit is set, and later calls
// do nothing.
void configureOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALSetCacheMax64(kCacheLimit); });
}

// The image's own file name always comes first. ".ovr" is tried before ".OVR", and the break keeps
// at most one overview, so "/d/a.img" with a TIFF "/d/a.img.ovr" gives {"a.img", "a.img.ovr"}.
std::vector<std::string> listCompanionFiles(const std::string& path)
{
    const std::filesystem::path image(path);
    std::vector<std::string> names{image.filename().string()};
    for (const char* extension : {".ovr", ".OVR"}) {
        std::filesystem::path overview = image;
        overview += extension;
        std::error_code ec;
        // The error_code overload keeps a filesystem error from throwing; such an error counts as
        // no overview.
        if (std::filesystem::is_regular_file(overview, ec) && startsWithTiffSignature(overview)) {
            names.push_back(overview.filename().string());
            break;
        }
    }
    return names;
}

void DatasetCloser::operator()(void* dataset) const
{
    // An empty handle closes nothing.
    if (!dataset)
        return;
    CallScope scope;
    GDALClose(static_cast<GDALDatasetH>(dataset));
}

DatasetHandle openDataset(const BVFileSpec& path, std::span<const char* const> drivers)
{
    std::error_code ec;
    const std::filesystem::path given(path.getNativePath());
    // An empty path, a missing file, a directory or a device all give an empty handle before GDAL
    // is involved.
    if (given.empty() || !std::filesystem::is_regular_file(given, ec))
        return {};
    // lexically_normal removes "." and ".." components, so GDAL sees one plain absolute name.
    const std::filesystem::path absolute = std::filesystem::absolute(given, ec).lexically_normal();
    if (ec)
        return {};
    // The "/vsi" check is made on the absolute name, so a local path that would still begin with
    // "/vsi" is refused as well.
    const std::string full = absolute.string();
    // GDAL's own virtual file systems.
    if (full.rfind("/vsi", 0) == 0)
        return {};

    // Both lists end with a null pointer as GDAL requires; the sibling pointers point into
    // companions, which outlives the GDALOpenEx call.
    const std::vector<std::string> companions = listCompanionFiles(full);
    std::vector<const char*> siblings;
    for (const std::string& name : companions)
        siblings.push_back(name.c_str());
    siblings.push_back(nullptr);
    std::vector<const char*> allowed(drivers.begin(), drivers.end());
    allowed.push_back(nullptr);

    return DatasetHandle(GDALOpenEx(full.c_str(),
                                    GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                                    allowed.data(), nullptr, siblings.data()));
}

// An empty driver list gives false.
bool anyDriverRegistered(std::span<const char* const> drivers)
{
    for (const char* name : drivers)
        if (GDALGetDriverByName(name) != nullptr)
            return true;
    return false;
}

} // namespace Brevant::GDALAccess
