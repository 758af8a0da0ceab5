/*
 * Reads the first TIFF or BigTIFF directory at a stream's position into a tag-sorted
 * BVTIFFDirectory, with values in host byte order. parseKeys checks and decodes the GeoKey
 * directory against its value tags, and writeKeys encodes keys back into the three GeoKey tags.
 * Under the geo lock, fillSimpleTags feeds only re-encoded keys to libgeotiff's in-memory tag set,
 * which wktFromDirectory and directoryFromWKT use to convert to and from WKT. directoryToMetadata
 * and metadataToDirectory move the affine transform between model tags and the geo-coordinate
 * record, shifting the origin by half a pixel when the raster type is 1.
 */
#include "core/GeoTIFFKeys.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoCoord.h"
#include "core/GeoLock.h"
#include "core/SpatialReference.h"
#include "core/StandardMetadata.h"
#include "io/StreamInf.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cpl_conv.h>
#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <geotiff.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

// GDAL exports these two but installs no header for them.
extern "C" {
char* GTIFGetOGISDefn(GTIF* gtif, const GTIFDefn* defn);
int GTIFSetFromOGISDefn(GTIF* gtif, const char* wkt);
}

namespace Brevant {

namespace {

// Returned by getValueAsDouble for a missing or unreadable value and used by geoFromTags when the
// scale tag is absent.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Its first short sets the raster type that decides the half-pixel origin shift in both conversion
// directions.
constexpr std::uint16_t kRasterTypeKey = 1025;
// A key's count is 16 bits and an ASCII count holds the terminator too.
constexpr std::size_t kMaxKeyText = 65534;
// The owned values of one directory may not exceed this many bytes beyond the
// stream's own size, however often entries point at the same data.
constexpr std::uint64_t kMaxDirectoryBytes = 256u << 20;

template <typename T>
T byteSwap(T v)
{
    // Only 2-, 4- and 8-byte types reach this, through DirectoryReader::read.
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

// Swaps values in place: 8-byte types as whole units, rationals as two longs.
void swapValues(std::uint16_t type, std::span<std::uint8_t> bytes)
{
    // Rationals are reversed as two 4-byte halves (numerator and denominator), not as one 8-byte
    // unit. Bytes and unknown types (size 0) are left alone.
    const std::uint32_t size = getTIFFTypeSize(type);
    std::uint32_t unit = size;
    if (type == TIFFType::rational || type == TIFFType::srational)
        unit = 4;
    if (unit < 2)
        return;
    // A trailing partial unit, if any, is not touched.
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit)
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + unit));
}

template <typename T>
T readValue(const std::uint8_t* p)
{
    T v;
    // memcpy reads the bytes regardless of alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct DirectoryReader {
    BVIOStreamInf& stream;
    std::uint64_t size;
    bool swap;

    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out)
    {
        // Rejects any range that reaches past the stream size before seeking, so corrupt offsets
        // fail here instead of in the stream.
        if (!rangeInside(offset, out.size(), size))
            return false;
        if (stream.seek(static_cast<std::int64_t>(offset), BVIOStreamInf::kSeekStart) != 0)
            return false;
        // A short read counts as failure.
        return stream.readInto(out) == out.size();
    }

    template <typename T>
    bool read(std::uint64_t offset, T& v)
    {
        std::uint8_t raw[sizeof(T)];
        if (!readAt(offset, raw))
            return false;
        v = readValue<T>(raw);
        // Values are stored in file order and are swapped only when that order differs from the
        // host's.
        if (swap)
            v = byteSwap(v);
        return true;
    }
};

BV_STATUS readDirectoryImpl(BVIOStreamInf& stream, BVTIFFDirectory& dir)
{
    // The header is read at the current position. The directory and value offsets inside it are
    // then used as absolute positions.
    const std::int64_t start = stream.tell();
    const std::int64_t total = getStreamSize(stream);
    // A negative position, or one past the end, cannot hold a header.
    if (start < 0 || total < start)
        return GeoTIFFStatus::badDirectory;
    if (stream.seek(start, BVIOStreamInf::kSeekStart) != 0)
        return GeoTIFFStatus::badDirectory;
    std::uint8_t order[2];
    if (stream.readInto(order) != 2)
        return GeoTIFFStatus::badDirectory;
    bool little = false;
    if (order[0] == 'I' && order[1] == 'I')
        little = true;
    else if (!(order[0] == 'M' && order[1] == 'M'))
        return Status::failure;
    // swap is true exactly when the file's order and the host's differ. An II file on a
    // little-endian host reads without swapping.
    DirectoryReader in{stream, static_cast<std::uint64_t>(total),
                       little != (std::endian::native == std::endian::little)};
    const auto base = static_cast<std::uint64_t>(start);

    std::uint16_t version = 0;
    if (!in.read(base + 2, version))
        return GeoTIFFStatus::badDirectory;
    // 42 marks classic TIFF and 43 marks BigTIFF, per the TIFF and BigTIFF formats.
    const bool big = version == 43;
    if (version != 42 && !big)
        return Status::failure;
    std::uint64_t ifd = 0;
    std::uint64_t headerSize = 8;
    if (big) {
        std::uint16_t offsetSize = 0;
        std::uint16_t zero = 1;
        if (!in.read(base + 4, offsetSize) || !in.read(base + 6, zero))
            return GeoTIFFStatus::badDirectory;
        // A BigTIFF header must declare 8-byte offsets and a zero reserved field.
        if (offsetSize != 8 || zero != 0)
            return Status::failure;
        if (!in.read(base + 8, ifd))
            return GeoTIFFStatus::badDirectory;
        headerSize = 16;
    } else {
        std::uint32_t ifd32 = 0;
        if (!in.read(base + 4, ifd32))
            return GeoTIFFStatus::badDirectory;
        ifd = ifd32;
    }
    // A directory inside the header would read the header as entries.
    if (ifd < headerSize)
        return GeoTIFFStatus::badDirectory;

    // The entry count is 16 bits in classic TIFF and 64 bits in BigTIFF.
    std::uint64_t entries = 0;
    if (big) {
        if (!in.read(ifd, entries))
            return GeoTIFFStatus::badDirectory;
    } else {
        std::uint16_t n = 0;
        if (!in.read(ifd, n))
            return GeoTIFFStatus::badDirectory;
        entries = n;
    }
    const std::uint64_t entrySize = big ? 20 : 12;
    // Entries start after the count field: 2 bytes in classic and 8 in BigTIFF.
    const std::uint64_t first = ifd + (big ? 8 : 2);
    // The whole entry table must lie inside the stream. For example, 1000 classic entries need
    // 12000 bytes from first on; the checked multiply stops a huge BigTIFF count from wrapping.
    const auto table = checkedMul(entries, entrySize);
    if (!table || !rangeInside(first, *table, in.size))
        return GeoTIFFStatus::badDirectory;

    // Each entry's value bytes are copied, so many entries naming one large block add up. A 1 MiB
    // stream allows at most 257 MiB copied in total.
    const std::uint64_t budget = in.size + kMaxDirectoryBytes;
    std::uint64_t owned = 0;
    BVTIFFDirectory result;
    for (std::uint64_t e = 0; e < entries; ++e) {
        const std::uint64_t at = first + e * entrySize;
        BVTIFFEntry entry;
        if (!in.read(at, entry.tag) || !in.read(at + 2, entry.type))
            return GeoTIFFStatus::badDirectory;
        if (big) {
            if (!in.read(at + 4, entry.count))
                return GeoTIFFStatus::badDirectory;
        } else {
            std::uint32_t count = 0;
            if (!in.read(at + 4, count))
                return GeoTIFFStatus::badDirectory;
            entry.count = count;
        }
        const std::uint64_t field = at + (big ? 12 : 8);
        const std::uint64_t fieldSize = big ? 8 : 4;
        // An unknown type has size 0, so such an entry is kept with no bytes.
        const auto bytes = checkedMul<std::uint64_t>(entry.count, getTIFFTypeSize(entry.type));
        // No single entry's values may exceed the stream, before any offset is even read.
        if (!bytes || *bytes > in.size)
            return GeoTIFFStatus::badDirectory;
        owned += *bytes;
        if (owned > budget)
            return GeoTIFFStatus::badDirectory;
        std::uint64_t offset = field;
        // Values that fit the field (4 bytes classic, 8 BigTIFF) sit in the field itself. Two
        // classic SHORTs (4 bytes) stay inline; three (6 bytes) are read at the offset stored
        // there.
        if (*bytes > fieldSize) {
            if (big) {
                if (!in.read(field, offset))
                    return GeoTIFFStatus::badDirectory;
            } else {
                std::uint32_t o = 0;
                if (!in.read(field, o))
                    return GeoTIFFStatus::badDirectory;
                offset = o;
            }
        }
        entry.bytes.resize(static_cast<std::size_t>(*bytes));
        if (!in.readAt(offset, entry.bytes))
            return GeoTIFFStatus::badDirectory;
        // After this, entry bytes are in host order, which getValueAsDouble and entryValues rely
        // on.
        if (in.swap)
            swapValues(entry.type, entry.bytes);
        // A repeated tag replaces the earlier entry, so the last one in the file wins.
        result.setEntry(std::move(entry));
    }
    // dir changes only when the whole directory has been read.
    dir = std::move(result);
    return Status::success;
}

// One GeoTIFF key with its values.
struct GeoKey {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::vector<std::uint16_t> shorts;
    std::vector<double> doubles;
    std::string text;
};

template <typename T>
std::vector<T> entryValues(const BVTIFFEntry* entry, std::uint16_t type)
{
    std::vector<T> out;
    if (entry == nullptr || entry->type != type)
        return out;
    // Leftover bytes that do not form a whole value are dropped.
    out.resize(entry->bytes.size() / sizeof(T));
    if (!out.empty()) // memcpy may not be given the null pointers of empty vectors
        std::memcpy(out.data(), entry->bytes.data(), out.size() * sizeof(T));
    return out;
}

// Keys of the directory in identifier order; 1 for a key whose values lie
// outside their tag, an empty text or an unknown location.
BV_STATUS parseKeys(const BVTIFFDirectory& dir, std::vector<GeoKey>& keys)
{
    keys.clear();
    const BVTIFFEntry* keyTag = dir.find(TIFFTag::geoKeyDirectory);
    if (keyTag == nullptr)
        return Status::success;
    if (keyTag->type != TIFFType::shortType)
        return Status::failure;
    const std::vector<std::uint16_t> shorts = entryValues<std::uint16_t>(keyTag, TIFFType::shortType);
    // Fewer than 8 shorts means a header without a single key entry, so there are no keys.
    if (shorts.size() < 8)
        return Status::success;
    // The header's key count is capped by the entries actually present: 10 shorts allow 10 / 4 - 1
    // = 1 key.
    const std::size_t count = std::min<std::size_t>(shorts[3], shorts.size() / 4 - 1);
    const BVTIFFEntry* doubleTag = dir.find(TIFFTag::geoDoubleParams);
    const BVTIFFEntry* asciiTag = dir.find(TIFFTag::geoAsciiParams);
    const std::vector<double> doubles = entryValues<double>(doubleTag, TIFFType::doubleType);
    std::map<std::uint16_t, GeoKey> sorted;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t* e = &shorts[4 * (k + 1)];
        GeoKey key;
        key.id = e[0];
        const std::uint16_t location = e[1];
        const std::size_t n = e[2];
        const std::size_t offset = e[3];
        // Location 0 stores one short value in the entry's own offset field.
        if (location == 0) {
            key.type = TIFFType::shortType;
            key.shorts.push_back(e[3]);
        } else if (location == TIFFTag::geoDoubleParams) {
            // The key's range must lie inside the double tag: offset 2 with n = 3 needs at least 5
            // doubles.
            if (n == 0 || !rangeInside(offset, n, doubles.size()))
                return Status::failure;
            key.type = TIFFType::doubleType;
            key.doubles.assign(doubles.begin() + static_cast<std::ptrdiff_t>(offset),
                               doubles.begin() + static_cast<std::ptrdiff_t>(offset + n));
        } else if (location == TIFFTag::geoAsciiParams) {
            if (asciiTag == nullptr || asciiTag->type != TIFFType::ascii || n == 0 ||
                !rangeInside(offset, n, asciiTag->bytes.size()))
                return Status::failure;
            key.type = TIFFType::ascii;
            // The last character is the key's terminator ("|" in the tag).
            const char* chars = reinterpret_cast<const char*>(asciiTag->bytes.data()) + offset;
            // n - 1 drops the terminator. The resize then cuts the text at any embedded NUL.
            key.text.assign(chars, n - 1);
            key.text.resize(std::strlen(key.text.c_str()));
        } else if (location == TIFFTag::geoKeyDirectory) {
            // Short values kept in the directory tag itself.
            if (n == 0 || !rangeInside(offset, n, shorts.size()))
                return Status::failure;
            key.type = TIFFType::shortType;
            key.shorts.assign(shorts.begin() + static_cast<std::ptrdiff_t>(offset),
                              shorts.begin() + static_cast<std::ptrdiff_t>(offset + n));
        } else {
            return Status::failure;
        }
        // A repeated id replaces the earlier key; the map also orders keys by id.
        sorted[key.id] = std::move(key);
    }
    for (auto& [id, key] : sorted)
        keys.push_back(std::move(key));
    return Status::success;
}

// Writes the three GeoKey tags for keys; 1 when they do not fit the 16-bit
// counts and offsets.
BV_STATUS writeKeys(const std::vector<GeoKey>& keys, BVTIFFDirectory& dir)
{
    // The 4-short header plus 4 shorts per key must fit 65535 shorts: 16382 keys use 65532.
    if (keys.size() > 0xFFFF / 4 - 1)
        return Status::failure;
    // Directory header: version 1, key revision 1.0, then the key count, as GeoTIFF defines it.
    std::vector<std::uint16_t> shorts = {1, 1, 0, static_cast<std::uint16_t>(keys.size())};
    std::vector<double> doubles;
    std::string ascii;
    for (const GeoKey& key : keys) {
        switch (key.type) {
        case TIFFType::shortType:
            if (key.shorts.empty())
                return Status::failure;
            // Inline keys hold exactly one value, so any further shorts are not written.
            shorts.insert(shorts.end(), {key.id, 0, 1, key.shorts[0]});
            break;
        case TIFFType::doubleType:
            // Each key's offset is the number of doubles already collected, and both that offset
            // and the key's count must fit 16 bits before the casts.
            if (key.doubles.empty() || key.doubles.size() > 0xFFFF || doubles.size() > 0xFFFF)
                return Status::failure;
            shorts.insert(shorts.end(), {key.id, TIFFTag::geoDoubleParams,
                                         static_cast<std::uint16_t>(key.doubles.size()),
                                         static_cast<std::uint16_t>(doubles.size())});
            doubles.insert(doubles.end(), key.doubles.begin(), key.doubles.end());
            break;
        case TIFFType::ascii:
            // kMaxKeyText keeps text plus terminator within a 16-bit count: 65534 + 1 = 65535. The
            // offset check covers the text collected so far.
            if (key.text.size() > kMaxKeyText || ascii.size() > 0xFFFF)
                return Status::failure;
            shorts.insert(shorts.end(), {key.id, TIFFTag::geoAsciiParams,
                                         static_cast<std::uint16_t>(key.text.size() + 1),
                                         static_cast<std::uint16_t>(ascii.size())});
            ascii += key.text;
            // '|' ends each key's text inside the ASCII tag; setAscii later adds the final NUL.
            ascii += '|';
            break;
        default: return Status::failure;
        }
    }
    dir.setShorts(TIFFTag::geoKeyDirectory, shorts);
    // Value tags are written only when some key uses them.
    if (!doubles.empty())
        dir.setDoubles(TIFFTag::geoDoubleParams, doubles);
    if (!ascii.empty())
        dir.setAscii(TIFFTag::geoAsciiParams, ascii);
    return Status::success;
}

std::string keyName(std::uint16_t id)
{
    // Takes the geo lock, as every libgeotiff call in this file does.
    const BVGeoLockGuard lock;
    const char* name = GTIFKeyName(static_cast<geokey_t>(id));
    return name != nullptr ? name : "Unknown";
}

std::string valueName(std::uint16_t id, std::uint16_t value)
{
    const BVGeoLockGuard lock;
    const char* name = GTIFValueName(static_cast<geokey_t>(id), value);
    return name != nullptr ? name : "Unknown";
}

// Deleters that let unique_ptr release libgeotiff and CPL allocations on every return path.
struct StDestroy {
    void operator()(ST_TIFF* st) const { ST_Destroy(st); }
};
struct GtifFree {
    void operator()(GTIF* g) const { GTIFFree(g); }
};
struct DefnFree {
    void operator()(GTIFDefn* d) const { GTIFFreeDefn(d); }
};
struct CplFree {
    void operator()(char* p) const { CPLFree(p); }
};

// Copies the directory's GeoTIFF tags into libgeotiff's in-memory tag set.
// The keys go in rebuilt from the checked list, never as the file had them.
BV_STATUS fillSimpleTags(const BVTIFFDirectory& dir, ST_TIFF* st)
{
    std::vector<GeoKey> keys;
    // A key directory that fails the checks stops the conversion before anything reaches the tag
    // set.
    if (BV_STATUS status = parseKeys(dir, keys))
        return status;
    BVTIFFDirectory clean;
    if (!keys.empty()) {
        if (BV_STATUS status = writeKeys(keys, clean))
            return status;
    }
    for (std::uint16_t tag :
         {TIFFTag::modelPixelScale, TIFFTag::modelTiePoint, TIFFTag::modelTransformation}) {
        const BVTIFFEntry* e = dir.find(tag);
        // Absent or empty tags are skipped, and so are counts that do not fit 16 bits.
        if (e == nullptr || e->count == 0 || e->count > 0xFFFF)
            continue;
        std::vector<double> values(static_cast<std::size_t>(e->count));
        // getValueAsDouble turns any numeric tag type into doubles, with NaN for values it cannot
        // read.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = getValueAsDouble(*e, i);
        ST_SetKey(st, tag, static_cast<int>(values.size()), STT_DOUBLE, values.data());
    }
    // Only the re-encoded GeoKey tags from clean are passed on, never the file's own.
    if (const BVTIFFEntry* e = clean.find(TIFFTag::geoKeyDirectory))
        ST_SetKey(st, e->tag, static_cast<int>(e->count), STT_SHORT,
                  const_cast<std::uint8_t*>(e->bytes.data()));
    if (const BVTIFFEntry* e = clean.find(TIFFTag::geoDoubleParams))
        ST_SetKey(st, e->tag, static_cast<int>(e->count), STT_DOUBLE,
                  const_cast<std::uint8_t*>(e->bytes.data()));
    if (const BVTIFFEntry* e = clean.find(TIFFTag::geoAsciiParams))
        ST_SetKey(st, e->tag, static_cast<int>(e->count), STT_ASCII,
                  const_cast<std::uint8_t*>(e->bytes.data()));
    return Status::success;
}

// When the text's own EPSG code names another system than the text, the
// code goes. Caller holds the geo lock.
void dropMismatchedAuthority(std::string& wkt)
{
    // Traditional GIS order keeps easting or longitude first, as the WKT gives it.
    OGRSpatialReference srs;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE)
        return;
    const char* name = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (name == nullptr || code == nullptr || !EQUAL(name, "EPSG"))
        return;
    OGRSpatialReference byCode;
    // If the EPSG code cannot be imported, or it describes the same system, the text is kept
    // unchanged.
    if (byCode.importFromEPSG(std::atoi(code)) != OGRERR_NONE || srs.IsSame(&byCode))
        return;
    OGR_SRSNode* root = srs.GetRoot();
    if (root == nullptr)
        return;
    // Only the root's AUTHORITY node is removed; nested authorities remain.
    const int child = root->FindChild("AUTHORITY");
    if (child < 0)
        return;
    root->DestroyChild(child);
    char* raw = nullptr;
    // If export fails, wkt keeps the text it came in with.
    if (srs.exportToWkt(&raw) == OGRERR_NONE && raw != nullptr)
        wkt = raw;
    CPLFree(raw);
}

BV_STATUS geoFromTags(const BVTIFFDirectory& dir, BVIGeoCoord& geo, bool& found)
{
    found = false;
    const BVTIFFEntry* scale = dir.find(TIFFTag::modelPixelScale);
    const double sx = scale ? getValueAsDouble(*scale, 0) : kNaN;
    const double sy = scale ? getValueAsDouble(*scale, 1) : kNaN;
    // The scale-and-tiepoint form is used when both scales are finite and nonzero. Otherwise the
    // transformation matrix is tried.
    if (scale && scale->count >= 2 && sx != 0.0 && sy != 0.0 && std::isfinite(sx) &&
        std::isfinite(sy)) {
        const BVTIFFEntry* tie = dir.find(TIFFTag::modelTiePoint);
        // A tiepoint needs six values (i, j, k, x, y, z). With valid scales but no such tiepoint,
        // nothing is found and the matrix is not tried.
        if (tie == nullptr || tie->count <= 5)
            return Status::success;
        const double i = getValueAsDouble(*tie, 0);
        const double j = getValueAsDouble(*tie, 1);
        const double x = getValueAsDouble(*tie, 3);
        const double y = getValueAsDouble(*tie, 4);
        // Rows run downward, so the y step is always negative. Scale (30, 30) with tiepoint i =
        // 10, j = 20 at (x, y) gives ulx = x - 300 and uly = y + 600.
        const double yres = -std::fabs(sy);
        geo = BVIGeoCoord(x - sx * i, y - yres * j, sx, yres, 0.0, 0.0);
        found = true;
        return Status::success;
    }
    const BVTIFFEntry* matrix = dir.find(TIFFTag::modelTransformation);
    if (matrix == nullptr || matrix->count != 16)
        return Status::success;
    double m[16];
    for (int k = 0; k < 16; ++k)
        m[k] = getValueAsDouble(*matrix, static_cast<std::uint64_t>(k));
    // Matrix row 0 gives xres, xrot and ulx (elements 0, 1, 3). Row 1 gives yrot, yres and uly
    // (elements 4, 5, 7). This matches pixelToGround.
    geo = BVIGeoCoord(m[3], m[7], m[0], m[5], m[1], m[4]);
    found = true;
    return Status::success;
}

bool startsWith(const char* s, std::string_view prefix)
{
    // substr clips to the string's length, so a string shorter than the prefix just fails the
    // comparison.
    return std::string_view(s).substr(0, prefix.size()) == prefix;
}

} // namespace

std::uint32_t getTIFFTypeSize(std::uint16_t type)
{
    switch (type) {
    case TIFFType::byte:
    case TIFFType::ascii:
    case TIFFType::sbyte:
    // Unknown types report 0; readers treat a size of 0 as "no values".
    case TIFFType::undefined: return 1;
    case TIFFType::shortType:
    case TIFFType::sshort: return 2;
    case TIFFType::longType:
    case TIFFType::slong:
    case TIFFType::floatType:
    case TIFFType::ifd: return 4;
    case TIFFType::rational:
    case TIFFType::srational:
    case TIFFType::doubleType:
    case TIFFType::long8:
    case TIFFType::slong8:
    case TIFFType::ifd8: return 8;
    default: return 0;
    }
}

void BVTIFFDirectory::setEntry(BVTIFFEntry entry)
{
    // Entries stay sorted by tag, which find's binary search depends on.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), entry.tag,
                               [](const BVTIFFEntry& e, std::uint16_t t) { return e.tag < t; });
    if (it != m_entries.end() && it->tag == entry.tag)
        *it = std::move(entry);
    else
        m_entries.insert(it, std::move(entry));
}

void BVTIFFDirectory::setShorts(std::uint16_t tag, std::span<const std::uint16_t> values)
{
    // count is the number of values, not bytes; the bytes stay in host order.
    BVTIFFEntry e{tag, TIFFType::shortType, values.size(), {}};
    e.bytes.resize(values.size_bytes());
    std::memcpy(e.bytes.data(), values.data(), values.size_bytes());
    setEntry(std::move(e));
}

void BVTIFFDirectory::setDoubles(std::uint16_t tag, std::span<const double> values)
{
    BVTIFFEntry e{tag, TIFFType::doubleType, values.size(), {}};
    e.bytes.resize(values.size_bytes());
    std::memcpy(e.bytes.data(), values.data(), values.size_bytes());
    setEntry(std::move(e));
}

void BVTIFFDirectory::setAscii(std::uint16_t tag, std::string_view text)
{
    // The count includes the NUL appended below.
    BVTIFFEntry e{tag, TIFFType::ascii, text.size() + 1, {}};
    e.bytes.assign(text.begin(), text.end());
    e.bytes.push_back(0);
    setEntry(std::move(e));
}

const BVTIFFEntry* BVTIFFDirectory::find(std::uint16_t tag) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), tag,
                               [](const BVTIFFEntry& e, std::uint16_t t) { return e.tag < t; });
    return it != m_entries.end() && it->tag == tag ? &*it : nullptr;
}

BV_STATUS readDirectory(BVIOStreamInf& stream, BVTIFFDirectory& dir)
{
    return guardStatus([&] { return readDirectoryImpl(stream, dir); });
}

bool hasGeoTIFFTags(const BVTIFFDirectory& dir)
{
    for (std::uint16_t tag : {TIFFTag::modelPixelScale, TIFFTag::intergraphMatrix,
                              TIFFTag::modelTiePoint, TIFFTag::modelTransformation,
                              TIFFTag::geoKeyDirectory, TIFFTag::geoDoubleParams,
                              TIFFTag::geoAsciiParams})
        if (dir.find(tag) != nullptr)
            return true;
    return false;
}

double getValueAsDouble(const BVTIFFEntry& entry, std::uint64_t i)
{
    const std::uint32_t size = getTIFFTypeSize(entry.type);
    // An index at or past count, or past the stored bytes, gives NaN. For example, index 3 of a
    // 3-value entry.
    if (size == 0 || i >= entry.count || (i + 1) * size > entry.bytes.size())
        return kNaN;
    const std::uint8_t* p = entry.bytes.data() + i * size;
    switch (entry.type) {
    case TIFFType::byte: return p[0];
    case TIFFType::sbyte: return static_cast<std::int8_t>(p[0]);
    case TIFFType::shortType: return readValue<std::uint16_t>(p);
    case TIFFType::sshort: return readValue<std::int16_t>(p);
    case TIFFType::longType: return readValue<std::uint32_t>(p);
    case TIFFType::slong: return readValue<std::int32_t>(p);
    case TIFFType::floatType: return readValue<float>(p);
    case TIFFType::doubleType: return readValue<double>(p);
    case TIFFType::rational:
        // A zero denominator gives infinity or NaN through IEEE double division.
        return static_cast<double>(readValue<std::uint32_t>(p)) / readValue<std::uint32_t>(p + 4);
    case TIFFType::srational:
        return static_cast<double>(readValue<std::int32_t>(p)) / readValue<std::int32_t>(p + 4);
    default: return kNaN;
    }
}

BV_STATUS directoryToMetadata(const BVTIFFDirectory& dir, BVIMetadataDatabase& md,
                              BVIGeoCoord* geoOut)
{
    return guardStatus([&]() -> BV_STATUS {
        std::vector<GeoKey> keys;
        if (BV_STATUS st = parseKeys(dir, keys))
            return st;
        BVIStandardMetadata records(&md);
        // Without a raster-type key the raster type counts as 1.
        int rasterType = 1;
        for (const GeoKey& key : keys) {
            const std::string name = keyName(key.id);
            // For example, key 1024 becomes "GEOTIFF_NUM::1024::" followed by the name libgeotiff
            // gives it.
            const std::string record = "GEOTIFF_NUM::" + std::to_string(key.id) + "::" + name;
            BV_STATUS st = Status::success;
            switch (key.type) {
            case TIFFType::ascii: st = records.writeAsciiScalar(record.c_str(), key.text.c_str()); break;
            case TIFFType::shortType:
                st = records.writeUint16Vector(record.c_str(), key.shorts);
                // A single-short key also gets its value's readable name under a GEOTIFF_CHAR
                // record.
                if (st == Status::success && key.shorts.size() == 1)
                    st = records.writeAsciiScalar(("GEOTIFF_CHAR::" + name).c_str(),
                                                  valueName(key.id, key.shorts[0]).c_str());
                if (key.id == kRasterTypeKey && !key.shorts.empty())
                    rasterType = key.shorts[0];
                break;
            case TIFFType::doubleType: st = records.writeFloat64Vector(record.c_str(), key.doubles); break;
            default: st = Status::failure;
            }
            if (st != Status::success)
                return st;
        }

        BVIGeoCoord geo;
        bool found = false;
        if (BV_STATUS st = geoFromTags(dir, geo, found))
            return st;
        // Without a transform this returns tagNotFound, after the key records have already been
        // written.
        if (!found)
            return Status::tagNotFound;
        // Raster type 1 moves the origin to the first pixel's centre: ulx 500000 and uly 4000000
        // with steps 30 and -30 become 500015 and 3999985.
        if (rasterType == 1) {
            geo.setULX(geo.getULX() + geo.getXRes() / 2.0);
            geo.setULY(geo.getULY() + geo.getYRes() / 2.0);
        }
        std::string wkt;
        const BV_STATUS wktStatus = wktFromDirectory(dir, wkt);
        // Plain failure means no coordinate system could be derived; the transform is still
        // stored, without WKT.
        if (wktStatus != Status::success && wktStatus != Status::failure)
            return wktStatus;
        if (!wkt.empty()) {
            if (BV_STATUS st = geo.setWKT(wkt))
                return st;
        }
        if (BV_STATUS st = records.writeGeoCoord(geo))
            return st;
        // geoOut is written only when every record was stored.
        if (geoOut != nullptr)
            *geoOut = geo;
        return Status::success;
    });
}

bool metadataHasGeoTIFFKeys(const BVIMetadataDatabase& md)
{
    const BVIMetadataRecord* record = nullptr;
    for (std::uint32_t i = 0; i < md.getRecordCount(); ++i) {
        if (md.getRecordAt(i, record) != Status::success || record == nullptr)
            continue;
        if (startsWith(record->getTagName(), "GEOTIFF_NUM::") ||
            startsWith(record->getTagName(), "GEOTIFF_CHAR::"))
            return true;
    }
    return false;
}

BV_STATUS metadataToDirectory(const BVIMetadataDatabase& md, BVTIFFDirectory& dir)
{
    return guardStatus([&]() -> BV_STATUS {
        const BVIStandardMetadata records(&md);
        std::map<std::uint16_t, GeoKey> keys;
        int rasterType = 1;
        const BVIMetadataRecord* record = nullptr;
        for (std::uint32_t i = 0; i < md.getRecordCount(); ++i) {
            if (md.getRecordAt(i, record) != Status::success || record == nullptr)
                continue;
            const std::string_view name = record->getTagName();
            long id = -1;
            // 13 is the length of "GEOTIFF_NUM::". strtol stops at the next "::", so "1024::Name"
            // gives 1024.
            if (name.starts_with("GEOTIFF_NUM::")) {
                const std::string digits(name.substr(13));
                char* end = nullptr;
                id = std::strtol(digits.c_str(), &end, 10);
                // A record with no digits, or an id outside 16 bits, fails the whole conversion.
                if (end == digits.c_str() || id < 0 || id > 0xFFFF)
                    return Status::failure;
            } else if (name == "GEO::ModelTypeGeoKey") {
                // These named records give fixed key ids, handled the same way as numbered ones.
                id = 1024;
            } else if (name == "GEO::ProjectedCSTypeGeoKey") {
                id = 3072;
            } else if (name == "GEO::PCSCitationGeoKey") {
                id = 3073;
            } else {
                // GEOTIFF_CHAR records and all other records are skipped; only values under
                // numbered or named keys become keys.
                continue;
            }
            GeoKey key;
            key.id = static_cast<std::uint16_t>(id);
            std::uint32_t length = 0;
            const void* values = record->getVectorData(length);
            // A scalar record counts as one value.
            if (values == nullptr) {
                values = record->getScalarData();
                length = values != nullptr ? 1 : 0;
            }
            if (values == nullptr || length == 0)
                return Status::failure;
            switch (record->getDataType()) {
            case BVI_METADATA_UINT16:
            case BVI_METADATA_SINT16:
                key.type = TIFFType::shortType;
                key.shorts.resize(length);
                // Signed shorts are copied bit for bit into the unsigned values.
                std::memcpy(key.shorts.data(), values, length * sizeof(std::uint16_t));
                break;
            case BVI_METADATA_FLOAT64:
                key.type = TIFFType::doubleType;
                key.doubles.resize(length);
                std::memcpy(key.doubles.data(), values, length * sizeof(double));
                break;
            case BVI_METADATA_ASCII:
                if (record->getScalarData() == nullptr)
                    return Status::failure;
                key.type = TIFFType::ascii;
                // The scalar data of an ASCII record is a pointer to the text's char pointer.
                key.text = *static_cast<const char* const*>(record->getScalarData());
                if (key.text.size() > kMaxKeyText)
                    return Status::failure;
                break;
            default: return Status::failure;
            }
            if (key.id == kRasterTypeKey && !key.shorts.empty())
                rasterType = key.shorts[0];
            // Several records naming the same id leave the last one.
            keys[key.id] = std::move(key);
        }

        BVTIFFDirectory out;
        BVIGeoCoord geo;
        bool found = false;
        if (BV_STATUS st = records.readGeoCoord(geo, found);
            st != Status::success && st != Status::tagNotFound)
            return st;
        // With no geo-coordinate record, no model tags are written and only keys or WKT follow.
        if (found) {
            double ulx = geo.getULX();
            double uly = geo.getULY();
            // Undoes the half-pixel shift that directoryToMetadata applies for raster type 1.
            if (rasterType == 1) {
                ulx -= geo.getXRes() / 2.0;
                uly -= geo.getYRes() / 2.0;
            }
            // Any rotation requires the full 4x4 matrix, laid out as geoFromTags reads it back.
            if (geo.getXRot() != 0.0 || geo.getYRot() != 0.0) {
                const double m[16] = {geo.getXRes(), geo.getXRot(), 0, ulx, geo.getYRot(),
                                      geo.getYRes(), 0, uly, 0, 0, 0, 0, 0, 0, 0, 1};
                out.setDoubles(TIFFTag::modelTransformation, m);
            } else {
                // The stored scale is -yres, so yres -30 is written as 30, and geoFromTags negates
                // it again on reading.
                const double scale[3] = {geo.getXRes(), -geo.getYRes(), 0};
                const double tie[6] = {0, 0, 0, ulx, uly, 0};
                out.setDoubles(TIFFTag::modelPixelScale, scale);
                out.setDoubles(TIFFTag::modelTiePoint, tie);
            }
        }
        // Key records take precedence; the WKT record is used only when there are none.
        if (!keys.empty()) {
            std::vector<GeoKey> list;
            for (auto& [id, key] : keys)
                list.push_back(std::move(key));
            if (BV_STATUS st = writeKeys(list, out))
                return st;
        } else {
            const char* wkt = nullptr;
            if (records.getScalarPointer(StandardTag::wkt, wkt) == Status::success && wkt) {
                if (BV_STATUS st = directoryFromWKT(wkt, out))
                    return st;
            }
        }
        // Entries are merged into dir, replacing tags of the same number and keeping all other
        // tags already there.
        for (const BVTIFFEntry& e : out.getEntries())
            dir.setEntry(e);
        return Status::success;
    });
}

BV_STATUS wktFromMetadata(const BVIMetadataDatabase& md, std::string& wkt)
{
    // Metadata is turned into tags first, so WKT comes out of the same key handling as a file
    // would.
    BVTIFFDirectory dir;
    if (BV_STATUS st = metadataToDirectory(md, dir))
        return st;
    return wktFromDirectory(dir, wkt);
}

BV_STATUS wktFromDirectory(const BVTIFFDirectory& dir, std::string& wkt)
{
    return guardStatus([&]() -> BV_STATUS {
        wkt.clear();
        // The data-directory check runs before the lock is taken.
        if (BV_STATUS st = checkGdalDataDirectory())
            return st;
        const BVGeoLockGuard lock;
        std::unique_ptr<ST_TIFF, StDestroy> st(ST_Create());
        if (!st)
            return Status::outOfMemory;
        if (BV_STATUS status = fillSimpleTags(dir, st.get()))
            return status;
        std::unique_ptr<GTIF, GtifFree> gtif(GTIFNewSimpleTags(st.get()));
        if (!gtif)
            return Status::failure;
        std::unique_ptr<GTIFDefn, DefnFree> defn(GTIFAllocDefn());
        if (!defn)
            return Status::outOfMemory;
        // When libgeotiff cannot build a definition from the keys, the result is failure.
        if (!GTIFGetDefn(gtif.get(), defn.get()))
            return Status::failure;
        std::unique_ptr<char, CplFree> text(GTIFGetOGISDefn(gtif.get(), defn.get()));
        if (!text || *text == '\0')
            return Status::failure;
        std::string result = text.get();
        // libgeotiff's text for an empty definition is treated as no coordinate system: success
        // with wkt left empty.
        if (result == "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]")
            return Status::success;
        // Still under the geo lock, as dropMismatchedAuthority requires.
        dropMismatchedAuthority(result);
        wkt = std::move(result);
        return Status::success;
    });
}

BV_STATUS directoryFromWKT(const char* wkt, BVTIFFDirectory& dir)
{
    if (wkt == nullptr)
        return Status::failure;
    return guardStatus([&]() -> BV_STATUS {
        if (BV_STATUS st = checkGdalDataDirectory())
            return st;
        const BVGeoLockGuard lock;
        std::unique_ptr<ST_TIFF, StDestroy> st(ST_Create());
        if (!st)
            return Status::outOfMemory;
        std::unique_ptr<GTIF, GtifFree> gtif(GTIFNewSimpleTags(st.get()));
        if (!gtif)
            return Status::failure;
        // GTIFWriteKeys stores the keys in the in-memory tag set, which the loop below reads back.
        if (!GTIFSetFromOGISDefn(gtif.get(), wkt) || !GTIFWriteKeys(gtif.get()))
            return Status::failure;
        for (std::uint16_t tag :
             {TIFFTag::geoKeyDirectory, TIFFTag::geoDoubleParams, TIFFTag::geoAsciiParams}) {
            int count = 0;
            int type = 0;
            void* data = nullptr;
            if (!ST_GetKey(st.get(), tag, &count, &type, &data) || data == nullptr || count <= 0)
                continue;
            const auto n = static_cast<std::size_t>(count);
            // Tags of any other type are skipped. strnlen keeps the ASCII read within count even
            // when no terminator is present.
            if (type == STT_SHORT)
                dir.setShorts(tag, std::span(static_cast<const std::uint16_t*>(data), n));
            else if (type == STT_DOUBLE)
                dir.setDoubles(tag, std::span(static_cast<const double*>(data), n));
            else if (type == STT_ASCII)
                dir.setAscii(tag, std::string_view(static_cast<const char*>(data),
                                                   strnlen(static_cast<const char*>(data), n)));
        }
        // Success requires at least a key directory; the value tags are optional.
        return dir.find(TIFFTag::geoKeyDirectory) ? Status::success : Status::failure;
    });
}

BV_STATUS wktFromEPSG(std::uint16_t code, std::string& wkt)
{
    return guardStatus([&]() -> BV_STATUS {
        if (BV_STATUS st = checkGdalDataDirectory())
            return st;
        const BVGeoLockGuard lock;
        OGRSpatialReference srs;
        // Codes unknown to the EPSG database, and systems that fail validation, both give
        // noEpsgSystem.
        if (srs.importFromEPSG(code) != OGRERR_NONE || srs.Validate() != OGRERR_NONE)
            return GeoTIFFStatus::noEpsgSystem;
        char* raw = nullptr;
        const OGRErr err = srs.exportToWkt(&raw);
        std::unique_ptr<char, CplFree> text(raw);
        if (err != OGRERR_NONE || !text || *text == '\0')
            return GeoTIFFStatus::noEpsgSystem;
        wkt = text.get();
        return Status::success;
    });
}

BV_STATUS wktFromEPSGMetadata(const BVIMetadataDatabase& md, std::string& wkt)
{
    const BVIStandardMetadata records(&md);
    std::uint16_t code = 0;
    std::uint16_t unused = 0;
    // All three records must exist, but only the projected CS type's value is used as the EPSG
    // code.
    if (BV_STATUS st = records.getUint16Scalar(StandardTag::projectedCSType, code))
        return st;
    // The datum and units values are read only to require their presence.
    if (BV_STATUS st = records.getUint16Scalar(StandardTag::horizontalDatum, unused))
        return st;
    if (BV_STATUS st = records.getUint16Scalar(StandardTag::horizontalUnits, unused))
        return st;
    return wktFromEPSG(code, wkt);
}

} // namespace Brevant
