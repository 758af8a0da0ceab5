/*
 * Maps each band of the upstream image linearly from a source range onto a destination range and
 * data type, clamping and, for integer outputs, rounding. initializeWithRanges validates the four
 * range ends, builds one BandMap per band, and passes the source's dynamic range, background and
 * no-data pixels through the same transfer. m_flags records whether any band changes type or
 * range. Reads must run beginDecode, decodeStripInto, endDecode in that order. With no flags they
 * go straight upstream; otherwise the requested bands are read into a scratch buffer and mapped
 * row by row, through cached lookup tables for 8- and 16-bit integer sources or through the
 * formula.
 */
#include "filters/DynamicRangeFilter.h"

#include "core/Scene.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace Brevant {

namespace {

using BandMap = BVIDynamicRangeFilter::BandMap;

// Tables of all bands together stay below this; further bands use the formula.
constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// These are exactly the types withSampleType handles; initializeWithRanges and mapPixel reject any
// other sample type before it can reach the switch.
bool isMappableType(BVIDataType type)
{
    return type == UINT8 || type == SINT8 || type == UINT16 || type == SINT16 || type == FLOAT32;
}

// Calls f with a value of the C++ type of `type`;
// Status::unsupportedDataTypeTransform for other types.
template <typename F> BV_STATUS withSampleType(BVIDataType type, F&& f)
{
    switch (type) {
    case UINT8: return f(std::uint8_t{});
    case SINT8: return f(std::int8_t{});
    case UINT16: return f(std::uint16_t{});
    case SINT16: return f(std::int16_t{});
    case FLOAT32: return f(float{});
    default: return Status::unsupportedDataTypeTransform;
    }
}

// One value through the band's transfer. The clamp runs in double before the
// conversion so that no out-of-range or NaN value reaches the cast.
template <typename D, typename S> inline D mapValue(S v, const BandMap& m)
{
    // Integer outputs use the float slope and offset and round half up through floor(x + 0.5), so
    // 2.5 gives 3 and -2.5 gives -2. Float outputs use the double pair and are not rounded. Tables
    // are filled by this same function, so the table and formula paths give identical results.
    double w;
    if constexpr (std::is_integral_v<D>) {
        const float sum = static_cast<float>(v) * m.slopeF + m.offsetF;
        w = std::floor(static_cast<double>(sum) + 0.5);
    } else {
        w = static_cast<double>(v) * m.slopeD + m.offsetD;
    }
    // A NaN fails every comparison, so the negated test sends it to dmin rather than leaving it
    // unclamped.
    if (!(w >= m.dmin)) // NaN too
        w = m.dmin;
    else if (w > m.dmax)
        w = m.dmax;
    return static_cast<D>(w);
}

template <typename S, typename D>
void mapRowFormula(const void* src, void* dst, std::uint32_t n, const BandMap& m)
{
    const S* s = static_cast<const S*>(src);
    D* d = static_cast<D*>(dst);
    for (std::uint32_t i = 0; i < n; ++i)
        d[i] = mapValue<D>(s[i], m);
}

// The lowest value of S, for example -128 for int8 and 0 for uint16. Subtracting it turns any
// sample into a table index from 0 to 255 or 65535, so int16 -32768 maps to index 0.
template <typename S> constexpr std::int32_t tableOrigin()
{
    return static_cast<std::int32_t>(std::numeric_limits<S>::lowest());
}
template <typename S, typename D>
void mapRowTable(const void* src, void* dst, std::uint32_t n, const D* table)
{
    const S* s = static_cast<const S*>(src);
    D* d = static_cast<D*>(dst);
    for (std::uint32_t i = 0; i < n; ++i)
        d[i] = table[static_cast<std::int32_t>(s[i]) - tableOrigin<S>()];
}

} // namespace

BVIDynamicRangeFilter::BVIDynamicRangeFilter() = default;
BVIDynamicRangeFilter::~BVIDynamicRangeFilter() = default;

// Every band's destination range becomes the full range of destType, which defaults to the
// source's common type. Colour space and band count come from the source, and a type with byte
// size zero is rejected.
BV_STATUS BVIDynamicRangeFilter::initialize(BVIImageStage* source, const BVIPixel* sourceMin,
                                            const BVIPixel* sourceMax, BVIDataType type)
{
    if (!source)
        return Status::nullPointer;
    return guardStatus([&]() -> BV_STATUS {
        const BVIPixel& props = source->getPixelProps();
        const BVIDataType destType =
            type == BVI_DATATYPE_INVALID ? props.getCommonDataType() : type;
        if (getDataTypeByteSize(destType) == 0)
            return Status::filterUnsupportedDataType;
        BVIPixel destMin(props.getColorSpace(), props.getNumSamples(), destType);
        BVIPixel destMax(destMin);
        destMin.setAllToMinimum();
        destMax.setAllToMaximum();
        return initializeWithRanges(source, sourceMin, sourceMax, destMin, destMax);
    });
}

BV_STATUS BVIDynamicRangeFilter::initializeWithRanges(BVIImageStage* source,
                                                      const BVIPixel* sourceMin,
                                                      const BVIPixel* sourceMax,
                                                      const BVIPixel& destMin,
                                                      const BVIPixel& destMax)
{
    if (!source)
        return Status::nullPointer;
    if (BV_STATUS st = BVIImageFilter::initialize(source))
        return st;
    return guardStatus([&]() -> BV_STATUS {
        // Tables are dropped up front so that an early error return cannot leave tables built from
        // the previous maps.
        m_tables.clear();
        m_tableBytes = 0;
        m_sourceMin = sourceMin ? *sourceMin : source->getMinDynamicRange();
        m_sourceMax = sourceMax ? *sourceMax : source->getMaxDynamicRange();
        m_destMin = destMin;
        m_destMax = destMax;

        const BVIPixel& props = source->getPixelProps();
        const std::uint16_t bands = props.getNumSamples();
        // Every band needs all four ends of its transfer.
        if (m_destMin.getNumSamples() != bands || m_destMax.getNumSamples() != bands ||
            m_sourceMin.getNumSamples() != bands || m_sourceMax.getNumSamples() != bands)
            return Status::bandCountMismatch;

        // Each destination range must be strictly increasing. The negated test also rejects NaN
        // ends.
        for (std::uint16_t b = 0; b < bands; ++b) {
            if (!(m_destMin.getSample(b).getValueAsDouble() <
                  m_destMax.getSample(b).getValueAsDouble()))
                return Status::invalidDynamicRange;
        }
        // If any band's source range is empty, inverted or NaN, the source range of every band is
        // replaced by the minimum and maximum values. This keeps buildBandMaps from dividing by
        // zero.
        for (std::uint16_t b = 0; b < bands; ++b) {
            if (!(m_sourceMin.getSample(b).getValueAsDouble() <
                  m_sourceMax.getSample(b).getValueAsDouble())) {
                m_sourceMin.setAllToMinimum();
                m_sourceMax.setAllToMaximum();
                break;
            }
        }
        for (std::uint16_t b = 0; b < bands; ++b) {
            if (!isMappableType(props.getSample(b).getDataType()))
                return Status::filterUnsupportedDataType;
        }

        // Output props take the destination types, and each sample's index is set to its band
        // number, which mapPixel uses to pick the BandMap.
        BVIPixel own(m_destMin);
        for (std::uint16_t b = 0; b < bands; ++b)
            own.getSample(b).setIndex(b);
        if (BV_STATUS st = setPixelProps(own))
            return st;

        // The maps must exist before the first mapPixel call, which reads m_maps.
        if (BV_STATUS st = buildBandMaps())
            return st;

        // The advertised range is the source's own range passed through the transfer. It is
        // narrower than m_destMin..m_destMax when the caller gave a wider source range.
        BVIPixel mappedMin(own);
        BVIPixel mappedMax(own);
        if (BV_STATUS st = mapPixel(source->getMinDynamicRange(), mappedMin))
            return st;
        if (BV_STATUS st = mapPixel(source->getMaxDynamicRange(), mappedMax))
            return st;
        if (BV_STATUS st = setDynamicRange(mappedMin, mappedMax))
            return st;

        // Background and no-data pixels are mapped so that they match the mapped data; if the
        // source has none, the filter's own are cleared.
        if (const BVIPixel* bg = source->getBackgroundPixel()) {
            BVIPixel mapped(own);
            if (BV_STATUS st = mapPixel(*bg, mapped))
                return st;
            if (BV_STATUS st = setBackgroundPixel(&mapped))
                return st;
        } else {
            setBackgroundPixel(nullptr);
        }
        if (const BVIPixel* nd = source->getNoDataPixel()) {
            BVIPixel mapped(own);
            if (BV_STATUS st = mapPixel(*nd, mapped))
                return st;
            if (BV_STATUS st = setNoDataPixel(&mapped))
                return st;
        } else {
            setNoDataPixel(nullptr);
        }

        // A band counts as changed when its type differs or either range end moves by more than
        // 1e-5. If no band changes, reads pass straight through unmapped.
        m_flags = 0;
        for (std::uint16_t b = 0; b < bands; ++b) {
            if (m_destMax.getSample(b).getDataType() != m_sourceMax.getSample(b).getDataType())
                m_flags |= kFlagTypeChanged;
            const double dMax = std::fabs(m_sourceMax.getSample(b).getValueAsDouble() -
                                          m_destMax.getSample(b).getValueAsDouble());
            const double dMin = std::fabs(m_sourceMin.getSample(b).getValueAsDouble() -
                                          m_destMin.getSample(b).getValueAsDouble());
            if (!(dMax <= 1e-5) || !(dMin <= 1e-5))
                m_flags |= kFlagRangeChanged;
        }
        return Status::success;
    });
}

// For each band, slope = (dmax - dmin) / (smax - smin) and offset = dmin - slope * smin. For
// example, mapping 0..4095 onto 0..255 gives slope ≈ 0.062271, so 2048 becomes 127.53 and rounds
// to 128. Float copies are kept for integer outputs, and the tables are reset because they depend
// on the maps.
BV_STATUS BVIDynamicRangeFilter::buildBandMaps()
{
    const std::uint16_t bands = m_destMin.getNumSamples();
    m_maps.assign(bands, BandMap{});
    m_tables.assign(bands, Table{});
    m_tableBytes = 0;
    for (std::uint16_t b = 0; b < bands; ++b) {
        BandMap& m = m_maps[b];
        m.smin = m_sourceMin.getSample(b).getValueAsDouble();
        m.smax = m_sourceMax.getSample(b).getValueAsDouble();
        m.dmin = m_destMin.getSample(b).getValueAsDouble();
        m.dmax = m_destMax.getSample(b).getValueAsDouble();
        const auto sminF = static_cast<float>(m.smin);
        const auto smaxF = static_cast<float>(m.smax);
        const auto dminF = static_cast<float>(m.dmin);
        const auto dmaxF = static_cast<float>(m.dmax);
        m.slopeF = (dmaxF - dminF) / (smaxF - sminF);
        m.offsetF = dminF - m.slopeF * sminF;
        m.slopeD = (m.dmax - m.dmin) / (m.smax - m.smin);
        m.offsetD = m.dmin - m.slopeD * m.smin;
    }
    return Status::success;
}

// out first takes the filter's layout; a throwing copy is turned into its status. Only the first
// min(source, own) samples are mapped, and the rest keep own's values. Each sample's map is chosen
// by its index, not by its position.
BV_STATUS BVIDynamicRangeFilter::mapPixel(const BVIPixel& source, BVIPixel& out) const
{
    const BVIPixel& own = getPixelProps();
    try {
        out = own;
    } catch (const BVUtilException& e) {
        return e.getStatus();
    }
    const std::uint16_t n = std::min(source.getNumSamples(), own.getNumSamples());
    for (std::uint16_t i = 0; i < n; ++i) {
        BVISample& dst = out.getSample(i);
        const BVISample& src = source.getSample(i);
        const std::int32_t band = dst.getIndex();
        if (band < 0 || static_cast<std::size_t>(band) >= m_maps.size())
            return Status::bandCountMismatch;
        if (!isMappableType(src.getDataType()))
            return Status::unsupportedDataTypeTransform;
        const BandMap& m = m_maps[static_cast<std::size_t>(band)];
        const double v = src.getValueAsDouble();
        // The mapped value is produced in the destination sample's C++ type and stored through its
        // raw bytes.
        BV_STATUS st = withSampleType(dst.getDataType(), [&](auto d) {
            using D = decltype(d);
            const D mapped = mapValue<D>(v, m);
            dst.setValueBytes(&mapped);
            return Status::success;
        });
        if (st)
            return st;
    }
    return Status::success;
}

// The upstream modifications, or kModUnknown when there is no upstream stage, are combined with
// this filter's own type and range flags.
std::uint32_t BVIDynamicRangeFilter::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* up = getPreviousStage();
    return (up ? up->getModifications(scene) : kModUnknown) | m_flags;
}

// The upstream cost is scaled down by the byte ratio only when the output is narrower. For
// example, a cost of 1000 with a 2-byte source and a 1-byte output gives 500.
std::int64_t BVIDynamicRangeFilter::getReadCost(const BVIScene& scene) const
{
    const BVIImageStage* up = getPreviousStage();
    if (!up)
        return 0;
    const std::int64_t cost = up->getReadCost(scene);
    const std::int64_t own = getDataTypeByteSize(getPixelProps().getCommonDataType());
    const std::int64_t src = getDataTypeByteSize(up->getPixelProps().getCommonDataType());
    if (own <= 0 || src <= 0 || own >= src)
        return cost;
    // own < src <= 8: dividing first only loses what the product would overflow.
    if (cost > std::numeric_limits<std::int64_t>::max() / own)
        return cost / src * own;
    return cost * own / src;
}

// Source indices of the requested bands become m_bandList. m_readProps narrows the upstream props
// to those bands in the same order, so scratch band i matches buf band i. m_temp is reset so the
// next strip allocates it with these props.
BV_STATUS BVIDynamicRangeFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    BVIImageStage* up = getPreviousStage();
    if (!up)
        return Status::badContext;
    if (m_flags == 0)
        return up->beginRead(props, scene);
    if (BV_STATUS st = props.getSourceIndices(m_bandList))
        return st;
    for (std::uint16_t band : m_bandList) {
        if (band >= m_maps.size())
            return Status::bandCountMismatch;
    }
    m_readProps = std::make_unique<BVIPixel>(up->getPixelProps(), m_bandList.data(),
                                             static_cast<std::uint16_t>(m_bandList.size()));
    m_temp.reset();
    return up->beginRead(*m_readProps, scene);
}

// Returns the band's lookup table, or null, in which case the caller falls back to the formula. A
// cached table is reused while both types match; otherwise it is rebuilt. Float sources are never
// tabled.
const void* BVIDynamicRangeFilter::tableFor(std::uint16_t band, BVIDataType sourceType,
                                            BVIDataType destType)
{
    if (!m_tablesEnabled || band >= m_tables.size())
        return nullptr;
    if (sourceType != UINT8 && sourceType != SINT8 && sourceType != UINT16 &&
        sourceType != SINT16)
        return nullptr;
    Table& table = m_tables[band];
    if (!table.bytes.empty() && table.sourceType == sourceType && table.destType == destType)
        return table.bytes.data();

    // Budget check: the total minus this band's old table plus the new one must stay within 64
    // MiB. For example, a UINT16 to FLOAT32 table takes 65536 × 4 = 256 KiB.
    const std::size_t entries = getDataTypeByteSize(sourceType) == 1 ? 256 : 65536;
    const std::size_t bytes = entries * getDataTypeByteSize(destType);
    const std::size_t released = table.bytes.size();
    if (bytes == 0 || m_tableBytes - released + bytes > kMaxTableBytes)
        return nullptr;
    try {
        std::vector<unsigned char> fresh(bytes);
        const BandMap& m = m_maps[band];
        BV_STATUS st = withSampleType(sourceType, [&](auto s) {
            using S = decltype(s);
            return withSampleType(destType, [&](auto d) {
                using D = decltype(d);
                // Each entry written through memcpy: the storage is plain bytes.
                for (std::size_t i = 0; i < entries; ++i) {
                    // Entry i holds the mapped value of i + origin, matching the index that
                    // mapRowTable computes.
                    const S v = static_cast<S>(static_cast<std::int32_t>(i) + tableOrigin<S>());
                    const D mapped = mapValue<D>(v, m);
                    std::memcpy(fresh.data() + i * sizeof(D), &mapped, sizeof(D));
                }
                return Status::success;
            });
        });
        if (st)
            return nullptr;
        // The byte count and the table change only after a successful build, so a failure leaves
        // the old table and the total consistent.
        m_tableBytes = m_tableBytes - released + bytes;
        table.bytes = std::move(fresh);
        table.sourceType = sourceType;
        table.destType = destType;
    } catch (const std::bad_alloc&) {
        return nullptr; // the formula gives the same result without the memory
    }
    return table.bytes.data();
}

// Reuses the scratch buffer while the strip size is unchanged, fills it from upstream, then maps
// each requested band row by row into buf.
BV_STATUS BVIDynamicRangeFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    BVIImageStage* up = getPreviousStage();
    if (!up)
        return Status::badContext;
    if (m_flags == 0)
        return up->readStripInto(buf, strip);
    if (!m_readProps || m_bandList.size() != buf.getNumBands())
        return Status::badContext;

    const std::uint32_t cols = buf.getNumCols();
    const std::uint32_t rows = buf.getNumRows();
    if (!m_temp || m_temp->getNumCols() != cols || m_temp->getNumRows() != rows) {
        m_temp.reset();
        if (BV_STATUS st = BVISceneBuffer::create(*m_readProps, cols, rows, m_temp))
            return st;
    }
    if (BV_STATUS st = up->readStripInto(*m_temp, strip))
        return st;

    for (std::uint16_t i = 0; i < buf.getNumBands(); ++i) {
        const std::uint16_t band = m_bandList[i];
        const BVIDataType srcType = m_temp->getPixelProps().getSample(i).getDataType();
        const BVIDataType dstType = buf.getPixelProps().getSample(i).getDataType();
        const BandMap& m = m_maps[band];
        const void* table = tableFor(band, srcType, dstType);
        BV_STATUS st = withSampleType(srcType, [&](auto s) {
            using S = decltype(s);
            return withSampleType(dstType, [&](auto d) {
                using D = decltype(d);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const void* src = m_temp->getSampleAddress(0, r, i);
                    void* dst = buf.getSampleAddress(0, r, i);
                    if (!src || !dst)
                        return Status::badContext;
                    // Only integer sources of at most 2 bytes can have a table, which is why
                    // tableFor returns null for every other type. The constexpr test also avoids
                    // compiling table indexing for float sources.
                    if constexpr (sizeof(S) <= 2 && std::is_integral_v<S>) {
                        if (table) {
                            mapRowTable<S, D>(src, dst, cols, static_cast<const D*>(table));
                            continue;
                        }
                    }
                    mapRowFormula<S, D>(src, dst, cols, m);
                }
                return Status::success;
            });
        });
        if (st)
            return st;
    }
    return Status::success;
}

// Drops the band list, narrowed props and scratch buffer before forwarding endRead, so the next
// beginDecode starts from a clean state.
BV_STATUS BVIDynamicRangeFilter::endDecode()
{
    m_bandList.clear();
    m_readProps.reset();
    m_temp.reset();
    BVIImageStage* up = getPreviousStage();
    return up ? up->endRead() : Status::badContext;
}

} // namespace Brevant
