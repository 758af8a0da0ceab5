#include "filters/BandSelectFilter.h"

#include "base/CheckedMath.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace Brevant {

namespace {

constexpr BV_STATUS kIllegalBandNumber = 50231;
constexpr const char* kInputFileSizeTag = "IMAGE::INPUT_FILE_SIZE";
constexpr const char* kInputNameTag = "IMAGE::INPUT_NAME";

struct Releaser {
    void operator()(BVIImageStage* stage) const
    {
        if (stage)
            stage->release();
    }
};
using StageRef = std::unique_ptr<BVIImageStage, Releaser>;

StageRef retained(BVIImageStage* stage)
{
    if (stage)
        stage->retain();
    return StageRef(stage);
}

template <typename F>
BV_STATUS guardedAlloc(F&& f)
{
    try {
        return f();
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

// Numeric scalar record value as a double.
bool recordAsDouble(const BVIMetadataRecord& record, double& out)
{
    const void* data = record.getScalarData();
    if (!data)
        return false;
    switch (record.getDataType()) {
    case BVI_METADATA_UINT8: out = *static_cast<const std::uint8_t*>(data); return true;
    case BVI_METADATA_SINT8: out = *static_cast<const std::int8_t*>(data); return true;
    case BVI_METADATA_UINT16: out = *static_cast<const std::uint16_t*>(data); return true;
    case BVI_METADATA_SINT16: out = *static_cast<const std::int16_t*>(data); return true;
    case BVI_METADATA_UINT32: out = *static_cast<const std::uint32_t*>(data); return true;
    case BVI_METADATA_SINT32: out = *static_cast<const std::int32_t*>(data); return true;
    case BVI_METADATA_FLOAT32: out = *static_cast<const float*>(data); return true;
    case BVI_METADATA_FLOAT64: out = *static_cast<const double*>(data); return true;
    default: return false;
    }
}

// Replaces (or adds) one record of the database.
BV_STATUS putRecord(BVIMetadataDatabase& db, BVIMetadataRecord&& record)
{
    if (db.hasTag(record.getTagName())) {
        if (BV_STATUS st = db.removeRecord(record.getTagName()))
            return st;
    }
    return db.addRecord(std::move(record));
}

} // namespace

struct BVIBandSelectFilter::BandMap {
    struct Entry {
        StageRef source;
        std::uint16_t band = 0;
        std::int32_t duplicateOf = -1;
    };
    struct Group {
        StageRef source;
        // Per source band: the output band it feeds, or -1.
        std::vector<std::int32_t> feeds;
        // Used source bands, ascending.
        std::vector<std::uint16_t> used;
        BVIPixel props;
    };
    std::vector<Entry> entries;
    std::vector<Group> groups;

    // Step 1 of initialisation: groups, duplicates, group pixel props.
    BV_STATUS buildGroups()
    {
        groups.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            e.duplicateOf = -1;
            if (!e.source)
                continue;
            const std::uint16_t numBands = e.source->getPixelProps().getNumSamples();
            if (e.band >= numBands)
                return kIllegalBandNumber;
            Group* group = nullptr;
            for (Group& g : groups)
                if (g.source.get() == e.source.get()) {
                    group = &g;
                    break;
                }
            if (!group) {
                Group g;
                g.source = retained(e.source.get());
                g.feeds.assign(numBands, -1);
                groups.push_back(std::move(g));
                group = &groups.back();
            }
            std::int32_t& slot = group->feeds[e.band];
            if (slot == -1)
                slot = static_cast<std::int32_t>(i);
            else
                e.duplicateOf = slot;
        }
        for (Group& g : groups) {
            g.used.clear();
            for (std::size_t b = 0; b < g.feeds.size(); ++b)
                if (g.feeds[b] != -1)
                    g.used.push_back(static_cast<std::uint16_t>(b));
            g.props = BVIPixel(g.source->getPixelProps(), g.used.data(),
                               static_cast<std::uint16_t>(g.used.size()));
        }
        return Status::success;
    }
};

BVIBandSelectFilter::BVIBandSelectFilter() = default;
BVIBandSelectFilter::~BVIBandSelectFilter() = default;

BV_STATUS BVIBandSelectFilter::initialize(BVIImageStage* source, const std::uint16_t* bands,
                                          std::uint16_t count, BVIColorSpace colorSpace)
{
    if (!source || (!bands && count > 0))
        return Status::nullPointer;
    std::vector<BVIImageStage*> sources;
    std::vector<std::int32_t> wide;
    try {
        sources.assign(count, source);
        wide.assign(bands, bands + count);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return initialize(sources.data(), wide.data(), count, colorSpace);
}

BV_STATUS BVIBandSelectFilter::initialize(BVIImageStage* const* sources,
                                          const std::int32_t* bands, std::uint16_t count,
                                          BVIColorSpace colorSpace)
{
    if ((!sources || !bands) && count > 0)
        return Status::nullPointer;
    return guardedAlloc([&]() -> BV_STATUS {
        auto map = std::make_unique<BandMap>();
        map->entries.resize(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            map->entries[i].source = retained(sources[i]);
            map->entries[i].band = static_cast<std::uint16_t>(bands[i] & 0xFFFF);
        }
        if (BV_STATUS st = map->buildGroups())
            return st;
        // Nothing to read from: no layout, size or data type to take over.
        if (map->groups.empty())
            return Status::filterInvalidArgument;

        BVIImageStage* first = map->groups.front().source.get();
        if (BV_STATUS st = setMetadata(&first->getMetadata()))
            return st;
        if (BV_STATUS st = BVIImageFilter::initialize(first))
            return st;

        const BVIDataType type = first->getPixelProps().getNumSamples() > 0
                                     ? first->getPixelProps().getSample(0).getDataType()
                                     : BVI_DATATYPE_INVALID;
        const BVIPixel props(colorSpace, count, type);
        if (BV_STATUS st = setPixelProps(props))
            return st;

        // Range, background and no-data per output band from its source band.
        BVIPixel min = props;
        BVIPixel max = props;
        min.setAllToMinimum();
        max.setAllToMaximum();
        bool anyBackground = false;
        bool anyNoData = false;
        for (const auto& g : map->groups) {
            anyBackground = anyBackground || g.source->getBackgroundPixel();
            anyNoData = anyNoData || g.source->getNoDataPixel();
        }
        BVIPixel background = min;
        BVIPixel noData = min;
        auto take = [](BVISample& dst, const BVIPixel* src, std::uint16_t band) {
            if (src && band < src->getNumSamples() &&
                src->getSample(band).getByteSize() == dst.getByteSize())
                dst.setValueBytes(src->getSample(band).getValueBytes());
        };
        for (std::uint16_t i = 0; i < count; ++i) {
            const BandMap::Entry& e = map->entries[i];
            if (!e.source)
                continue;
            take(min.getSample(i), &e.source->getMinDynamicRange(), e.band);
            take(max.getSample(i), &e.source->getMaxDynamicRange(), e.band);
            take(background.getSample(i), e.source->getBackgroundPixel(), e.band);
            take(noData.getSample(i), e.source->getNoDataPixel(), e.band);
        }
        if (BV_STATUS st = setDynamicRange(min, max))
            return st;
        if (BV_STATUS st = setBackgroundPixel(anyBackground ? &background : nullptr))
            return st;
        if (BV_STATUS st = setNoDataPixel(anyNoData ? &noData : nullptr))
            return st;

        const std::uint32_t stripHeight = first->getStripHeight();
        for (const auto& g : map->groups)
            if (BV_STATUS st = g.source->setStripHeight(stripHeight))
                return st;

        double fileSize = 0.0;
        std::string names;
        for (const auto& g : map->groups) {
            const BVIMetadataDatabase& md = g.source->getMetadata();
            const BVIMetadataRecord* record = nullptr;
            double v = 0.0;
            if (md.getRecord(kInputFileSizeTag, record) == Status::success && record &&
                recordAsDouble(*record, v))
                fileSize += v;
            record = nullptr;
            if (md.getRecord(kInputNameTag, record) == Status::success && record &&
                record->getDataType() == BVI_METADATA_ASCII) {
                const void* data = record->getScalarData();
                const char* name = data ? *static_cast<const char* const*>(data) : nullptr;
                if (name && *name) {
                    if (!names.empty())
                        names += ", ";
                    names += name;
                }
            }
        }
        BVIMetadataDatabase& own = getMutableMetadata();
        if (BV_STATUS st = putRecord(
                own, BVIMetadataRecord(kInputFileSizeTag, BVI_METADATA_FLOAT64, &fileSize)))
            return st;
        if (!names.empty()) {
            const char* text = names.c_str();
            if (BV_STATUS st =
                    putRecord(own, BVIMetadataRecord(kInputNameTag, BVI_METADATA_ASCII, &text)))
                return st;
        }

        m_readMap.reset();
        m_initMap = std::move(map);
        return Status::success;
    });
}

std::uint16_t BVIBandSelectFilter::getNumGroups() const
{
    return m_initMap ? static_cast<std::uint16_t>(m_initMap->groups.size()) : 0;
}

std::uint32_t BVIBandSelectFilter::getStripHeight() const
{
    if (m_initMap && !m_initMap->groups.empty())
        return m_initMap->groups.front().source->getStripHeight();
    return BVIImageFilter::getStripHeight();
}

BV_STATUS BVIBandSelectFilter::setStripHeight(std::uint32_t rows)
{
    if (!m_initMap || m_initMap->groups.empty())
        return BVIImageFilter::setStripHeight(rows);
    for (const auto& g : m_initMap->groups)
        if (BV_STATUS st = g.source->setStripHeight(rows))
            return st;
    return Status::success;
}

std::int64_t BVIBandSelectFilter::getReadCost(const BVIScene& scene) const
{
    if (!m_initMap)
        return 0;
    std::int64_t total = 0;
    for (const auto& g : m_initMap->groups) {
        const std::int64_t numBands = g.source->getPixelProps().getNumSamples();
        if (numBands == 0)
            continue;
        const auto weighted =
            checkedMul<std::int64_t>(static_cast<std::int64_t>(g.used.size()),
                                     g.source->getReadCost(scene));
        const std::int64_t part =
            weighted ? *weighted / numBands : std::numeric_limits<std::int64_t>::max();
        const auto sum = checkedAdd(total, part);
        total = sum ? *sum : std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

std::uint32_t BVIBandSelectFilter::getModifications(const BVIScene& scene) const
{
    if (!m_initMap || m_initMap->groups.empty())
        return kModUnknown;
    std::uint32_t mods = 0;
    for (const auto& g : m_initMap->groups)
        mods |= g.source->getModifications(scene);
    bool reordered = m_initMap->groups.size() > 1;
    if (!reordered) {
        const auto& feeds = m_initMap->groups.front().feeds;
        for (std::size_t j = 0; j < feeds.size(); ++j)
            if (feeds[j] != static_cast<std::int32_t>(j))
                reordered = true;
    }
    return reordered ? (mods | kModReorderedBands) : mods;
}

BV_STATUS BVIBandSelectFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    m_readMap.reset();
    if (!m_initMap)
        return Status::badContext;
    BV_STATUS st = guardedAlloc([&]() -> BV_STATUS {
        auto map = std::make_unique<BandMap>();
        map->entries.resize(props.getNumSamples());
        for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
            const std::int32_t index = props.getSample(i).getIndex();
            if (index < 0 || static_cast<std::size_t>(index) >= m_initMap->entries.size())
                return kIllegalBandNumber;
            const BandMap::Entry& from = m_initMap->entries[static_cast<std::size_t>(index)];
            map->entries[i].source = retained(from.source.get());
            map->entries[i].band = from.band;
        }
        if (BV_STATUS s = map->buildGroups())
            return s;
        m_readMap = std::move(map);
        return Status::success;
    });
    if (st)
        return st;
    for (const auto& g : m_readMap->groups)
        if (BV_STATUS s = g.source->beginRead(g.props, scene))
            return s;
    return Status::success;
}

BV_STATUS BVIBandSelectFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_readMap)
        return Status::badContext;
    const BandMap& map = *m_readMap;
    if (buf.getNumBands() != map.entries.size())
        return Status::bandCountMismatch;
    const std::uint32_t cols = buf.getNumCols();
    const std::uint32_t rows = buf.getNumRows();
    auto sampleSize = [&](std::uint16_t b) {
        return static_cast<std::size_t>(buf.getPixelProps().getSample(b).getByteSize());
    };

    for (const auto& g : map.groups) {
        // The group writes straight into buf's planes of the bands it feeds.
        std::vector<void*> planes;
        BV_STATUS st = guardedAlloc([&]() -> BV_STATUS {
            planes.reserve(g.used.size());
            for (std::size_t k = 0; k < g.used.size(); ++k) {
                const auto out = static_cast<std::uint16_t>(g.feeds[g.used[k]]);
                // Sources of another data type would write past buf's planes.
                if (static_cast<std::size_t>(g.props.getSample(static_cast<std::uint16_t>(k))
                                                 .getByteSize()) != sampleSize(out))
                    return Status::dataTypeMismatch;
                planes.push_back(buf.getBandData(out));
            }
            BVISceneBuffer part(g.props, cols, rows, planes.data(), buf.getTotalNumCols());
            return g.source->readStripInto(part, strip);
        });
        if (st)
            return st;
    }

    for (std::uint16_t j = 0; j < map.entries.size(); ++j) {
        const BandMap::Entry& e = map.entries[j];
        const std::size_t bytes = static_cast<std::size_t>(cols) * sampleSize(j);
        if (bytes == 0)
            continue;
        if (e.source && e.duplicateOf >= 0) {
            const auto d = static_cast<std::uint16_t>(e.duplicateOf);
            if (sampleSize(d) != sampleSize(j))
                return Status::dataTypeMismatch;
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(buf.getSampleAddress(0, r, j), buf.getSampleAddress(0, r, d), bytes);
        } else if (!e.source) {
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memset(buf.getSampleAddress(0, r, j), 0, bytes);
        }
    }
    return Status::success;
}

BV_STATUS BVIBandSelectFilter::endDecode()
{
    if (!m_readMap)
        return Status::badContext;
    std::unique_ptr<BandMap> map = std::move(m_readMap);
    for (const auto& g : map->groups)
        if (BV_STATUS st = g.source->endRead())
            return st;
    return Status::success;
}

} // namespace Brevant
