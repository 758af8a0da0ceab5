/*
 * Reads georeferencing from JPEG 2000 box data in two ways: by walking the geo chunk container by
 * hand, and through GDAL's JP2 metadata reader run over a throwaway in-memory JP2 file. For the
 * GDAL path, readWithGdal first pushes a fetch callback that refuses and counts every HTTP
 * request. It then wraps the given boxes after a fixed signature and file type head in a /vsimem/
 * file and silences GDAL's errors while parsing. Finally it turns GDAL's corner-based transform
 * into pixel-centre coordinates with fromGdalTransform. The callback, error handler and memory
 * file are held by scope guards, so each one is undone on every return path.
 */
#include "j2k/J2KGeoref.h"

#include "base/StatusCodes.h"
#include "j2k/J2KStatus.h"

#include <cpl_conv.h>
#include <cpl_http.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdaljp2metadata.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace Brevant::J2KGeoref {

namespace {

// Shared by all threads; each refused fetch adds one, and refusedFetchCount reads the total.
std::atomic<std::uint64_t> g_refusedFetches{0};

// Little-endian; the caller must make sure four bytes are readable at p.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Builds the 64-bit pattern from the last byte down to the first, so byte 0 ends up least
// significant, then reinterprets the bits as a double.
double leDouble(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    return std::bit_cast<double>(bits);
}

// Answers every fetch GDAL tries with a failure, so parsing never goes to
// the network (a GML srsName may be a URL).
CPLHTTPResult* refuseFetch(const char*, CSLConstList, GDALProgressFunc, void*,
                           CPLHTTPFetchWriteFunc, void*, void*)
{
    g_refusedFetches.fetch_add(1);
    // CPLCalloc zeroes the result, so every field except the status and the error text is empty;
    // the nonzero status marks the fetch as failed.
    auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    result->nStatus = 1;
    result->pszErrBuf = CPLStrdup("network access disabled while reading JPEG 2000 boxes");
    return result;
}

class FetchGuard {
public:
    // Remembers whether the push succeeded, so the destructor pops only a callback this guard
    // installed.
    FetchGuard() { m_pushed = CPLHTTPPushFetchCallback(refuseFetch, nullptr) != 0; }
    ~FetchGuard()
    {
        if (m_pushed)
            CPLHTTPPopFetchCallback();
    }
    FetchGuard(const FetchGuard&) = delete;
    FetchGuard& operator=(const FetchGuard&) = delete;
    bool active() const { return m_pushed; }

private:
    bool m_pushed = false;
};

// A minimal JP2 file in /vsimem/ holding the given boxes after the
// signature and file type boxes, removed when this goes.
class MemoryJP2 {
public:
    explicit MemoryJP2(std::span<const std::uint8_t> boxes)
    {
        static constexpr std::uint8_t kHead[] = {
            0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A,
            0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ',
            0x00, 0x00, 0x00, 0x00, 'j', 'p', '2', ' '};
        // Sized once and copied into: GCC 12 at -O2 misreads a range insert
        // after the head as writing past it (-Warray-bounds).
        m_bytes.resize(sizeof kHead + boxes.size());
        std::copy(std::begin(kHead), std::end(kHead), m_bytes.begin());
        std::copy(boxes.begin(), boxes.end(), m_bytes.begin() + sizeof kHead);
        // A process-wide counter gives each instance its own /vsimem/ name, so readers running at
        // the same time never share a file.
        static std::atomic<std::uint64_t> counter{0};
        m_name = "/vsimem/korvid_j2k_boxes_" + std::to_string(counter.fetch_add(1)) + ".jp2";
        // With FALSE, GDAL does not take ownership of m_bytes, so the buffer must outlive the
        // memory file; it is a member, destroyed only after the destructor has unlinked the name.
        VSILFILE* file = VSIFileFromMemBuffer(m_name.c_str(), m_bytes.data(), m_bytes.size(), FALSE);
        if (file) {
            VSIFCloseL(file);
            m_file = VSIFOpenL(m_name.c_str(), "rb");
        }
    }
    ~MemoryJP2()
    {
        if (m_file)
            VSIFCloseL(m_file);
        VSIUnlink(m_name.c_str());
    }
    MemoryJP2(const MemoryJP2&) = delete;
    MemoryJP2& operator=(const MemoryJP2&) = delete;
    VSILFILE* file() const { return m_file; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::string m_name;
    VSILFILE* m_file = nullptr;
};

// An empty reference or a failed export gives an empty string; the GDAL-allocated text is freed in
// both cases.
std::string exportWkt(const OGRSpatialReference& srs)
{
    if (srs.IsEmpty())
        return {};
    char* wkt = nullptr;
    std::string text;
    if (srs.exportToWkt(&wkt) == OGRERR_NONE && wkt)
        text = wkt;
    CPLFree(wkt);
    return text;
}

enum class Kind { geoJP2, gml };

BV_STATUS readWithGdal(std::span<const std::uint8_t> boxes, Kind kind,
                       std::optional<BVIGeoCoord>& geo)
{
    // Cleared first, so every early return, whether an error or nothing found, leaves geo empty.
    geo.reset();
    FetchGuard guard;
    if (!guard.active())
        return J2KStatus::internalError;
    MemoryJP2 memory(boxes);
    if (!memory.file())
        return Status::outOfMemory;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    struct PopHandler {
        ~PopHandler() { CPLPopErrorHandler(); }
    } popHandler;
    GDALJP2Metadata metadata;
    // Boxes that GDAL cannot read mean "no georeferencing", not an error.
    if (!metadata.ReadBoxes(memory.file()))
        return Status::success;
    int parsed = 0;
    if (kind == Kind::geoJP2) {
        parsed = metadata.ParseJP2GeoTIFF();
    } else {
        // Axis order as GDAL reads it, so that geographic systems written
        // latitude first come out as GDAL's own driver gives them.
        parsed = metadata.ParseGMLCoverageDesc();
    }
    if (!parsed || !metadata.bHaveGeoTransform)
        return Status::success;
    const std::string wkt = exportWkt(metadata.m_oSRS);
    // An empty WKT is passed as null rather than as an empty string.
    geo = fromGdalTransform(metadata.adfGeoTransform, wkt.empty() ? nullptr : wkt.c_str());
    return Status::success;
}

} // namespace

// GDAL's origin is the outer corner of pixel (0, 0); adding half of one column step and one row
// step moves it to that pixel's centre. For example, gt = {100, 2, 0, 50, 0, -2} gives the centre
// (101, 49).
BVIGeoCoord fromGdalTransform(const double gt[6], const char* wkt)
{
    return BVIGeoCoord(gt[0] + (gt[1] + gt[2]) / 2.0, gt[3] + (gt[4] + gt[5]) / 2.0, gt[1], gt[5],
                       gt[2], gt[4], wkt);
}

// The layout read here: a "KSIG" tag, then a header of 30 bytes when bytes 4 and 5 are '2' and
// 0x10, otherwise 14. The chunk count is the byte at offset h, and chunks start at h + 2. Each
// chunk has a type byte, a 32-bit little-endian data length at +2 and its data at +6.
BV_STATUS parseGeoChunks(std::span<const std::uint8_t> c, std::optional<BVIGeoCoord>& geo)
{
    geo.reset();
    std::optional<BVIGeoCoord> found;
    const std::uint64_t length = c.size();
    auto bad = [] { return J2KStatus::geoChunkMalformed; };
    if (length < 6 || std::memcmp(c.data(), "KSIG", 4) != 0)
        return bad();
    const std::uint64_t h = (c[4] == '2' && c[5] == 0x10) ? 30 : 14;
    if (h + 2 > length)
        return bad();
    const std::uint32_t count = c[h];
    std::uint64_t pos = h + 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + 6 > length)
            return bad();
        const std::uint8_t type = c[pos];
        const std::uint64_t dataLength = le32(c.data() + pos + 2);
        // Types above 2 and chunks running past the end reject the whole container, even after a
        // mapping has been found.
        if (type > 2 || pos + 6 + dataLength > length)
            return bad();
        if (type == 0) {
            if (dataLength != 48)
                return bad();
            // Only the first type-0 chunk is decoded; later ones are still bounds-checked and then
            // skipped.
            if (!found) {
                const std::uint8_t* d = c.data() + pos + 6;
                double v[6];
                for (int k = 0; k < 6; ++k)
                    v[k] = leDouble(d + 8 * k);
                found = BVIGeoCoord(v[4], v[5], v[0], -v[3], v[1], v[2]);
            }
        }
        pos += 6 + dataLength;
    }
    // Six closing bytes end the container.
    if (pos + 6 != length)
        return bad();
    // geo is set only once the whole container has passed its checks.
    geo = std::move(found);
    return Status::success;
}

BV_STATUS readGeoJP2(std::span<const std::uint8_t> boxes, std::optional<BVIGeoCoord>& geo)
{
    return readWithGdal(boxes, Kind::geoJP2, geo);
}

BV_STATUS readGml(std::span<const std::uint8_t> boxes, std::optional<BVIGeoCoord>& geo)
{
    return readWithGdal(boxes, Kind::gml, geo);
}

std::uint64_t refusedFetchCount() { return g_refusedFetches.load(); }

} // namespace Brevant::J2KGeoref
