/*
 * Assembles an output image band by band from bands of one or more source stages, and fills bands
 * that have no source with zeros. Initialisation builds a BandMap with one entry per output band
 * and groups the entries by distinct source, so each source is read once per strip. It takes the
 * pixel layout, ranges, fill pixels and merged input metadata from those sources, and sets every
 * source to the first one's strip height. A read then goes through beginDecode, decodeStripInto
 * and endDecode. beginDecode builds a separate read map for the requested bands and begins a read
 * on each group. Each decodeStripInto reads every group straight into the caller's planes, then
 * copies repeated bands and zeros unsourced ones. endDecode ends each group's read and drops the
 * read map.
 */
#include "filters/BandSelectFilter.h"

#include "base/CheckedMath.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace Brevant {

namespace {

constexpr BV_STATUS kIllegalBandNumber = 50231;
constexpr const char* kInputFileSizeTag = "IMAGE::INPUT_FILE_SIZE";
constexpr const char* kInputNameTag = "IMAGE::INPUT_NAME";

// Deleter for StageRef: releases the one reference the StageRef holds, and does nothing for null.
struct Releaser {
    void operator()(BVIImageStage* stage) const
    {
        if (stage)
            stage->release();
    }
};
using StageRef = std::unique_ptr<BVIImageStage, Releaser>;

// Retains before wrapping, so the release in the StageRef's destructor balances this retain and
// the caller's own reference is untouched. A null stage gives an empty StageRef.
StageRef retained(BVIImageStage* stage)
{
    if (stage)
        stage->retain();
    return StageRef(stage);
}

std::size_t sampleSize(const BVISceneBuffer& buf, std::uint16_t band)
{
    return static_cast<std::size_t>(buf.getPixelProps().getSample(band).getByteSize());
}

// dst takes band `band` of src when src has it with dst's size.
void takeSample(BVISample& dst, const BVIPixel* src, std::uint16_t band)
{
    // On a null pixel, a missing band or a different byte size, dst keeps its prior value, which
    // is the type minimum or maximum the caller preset.
    if (src && band < src->getNumSamples() &&
        src->getSample(band).getByteSize() == dst.getByteSize())
        dst.setValueBytes(src->getSample(band).getValueBytes());
}

// Numeric scalar record value as a double.
bool recordAsDouble(const BVIMetadataRecord& record, double& out)
{
    // Records with no scalar data or a non-numeric type such as ASCII return false and leave `out`
    // unchanged.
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
    // The old record is removed first so addRecord never meets the tag twice; a failing removal
    // returns its status without adding.
    if (db.hasTag(record.getTagName())) {
        if (BV_STATUS st = db.removeRecord(record.getTagName()))
            return st;
    }
    return db.addRecord(std::move(record));
}

// The numeric input file size the metadata records, 0 when it has none.
double inputFileSize(const BVIMetadataDatabase& md)
{
    const BVIMetadataRecord* record = nullptr;
    double v = 0.0;
    // A size record of a non-numeric type counts as absent and gives 0.
    if (md.getRecord(kInputFileSizeTag, record) == Status::success && record &&
        recordAsDouble(*record, v))
        return v;
    return 0.0;
}

// The input name the metadata records, null when it has none.
const char* inputName(const BVIMetadataDatabase& md)
{
    const BVIMetadataRecord* record = nullptr;
    if (md.getRecord(kInputNameTag, record) != Status::success || !record ||
        record->getDataType() != BVI_METADATA_ASCII)
        return nullptr;
    const void* data = record->getScalarData();
    // ASCII scalar data holds a pointer to the text, so the text pointer is read from `data`.
    return data ? *static_cast<const char* const*>(data) : nullptr;
}

} // namespace

// Maps output bands to source bands. `entries` has one Entry per output band, in output order.
// `groups` has one Group per distinct non-null source, in order of first use, so a source feeding
// several output bands is read once.
struct BVIBandSelectFilter::BandMap {
    struct Entry {
        StageRef source;
        std::uint16_t band = 0;
        // Index of the earlier entry that already reads the same source band, or -1 when this
        // entry is read directly or has no source.
        std::int32_t duplicateOf = -1;
    };
    struct Group {
        StageRef source;
        // Per source band: the output band it feeds, or -1.
        std::vector<std::int32_t> feeds;
        // Used source bands, ascending.
        std::vector<std::uint16_t> used;
        BVIPixel props;

        // Reads the used source bands straight into buf's planes of the
        // bands they feed.
        BV_STATUS readInto(BVISceneBuffer& buf, const BVIScene& strip) const
        {
            std::vector<void*> planes;
            planes.reserve(used.size());
            for (std::size_t k = 0; k < used.size(); ++k) {
                // feeds[used[k]] is never -1, because `used` holds only bands that feed something.
                // Example: feeds {-1, 0, 2} gives used {1, 2}, so k=0 reads source band 1 into
                // output plane 0.
                const auto out = static_cast<std::uint16_t>(feeds[used[k]]);
                // Sources of another data type would write past buf's planes.
                if (static_cast<std::size_t>(
                        props.getSample(static_cast<std::uint16_t>(k)).getByteSize()) !=
                    sampleSize(buf, out))
                    return Status::dataTypeMismatch;
                planes.push_back(buf.getBandData(out));
            }
            // `part` points at buf's own planes with the group's reduced layout and buf's row
            // stride, so the source writes its used bands directly into the output without a copy.
            BVISceneBuffer part(props, buf.getNumCols(), buf.getNumRows(), planes.data(),
                                buf.getTotalNumCols());
            return source->readStripInto(part, strip);
        }
    };
    std::vector<Entry> entries;
    std::vector<Group> groups;

    // Groups the entries by source, marks the bands that repeat one read
    // already, and gives each group the pixel props of its used bands.
    BV_STATUS buildGroups()
    {
        groups.clear();
        // Example: entries (A,2), (B,0), (A,2), (A,0). Group A gets feeds {3,-1,0} and used {0,2},
        // and B gets feeds {1}. Entry 2 becomes duplicateOf 0, so one read of A fills outputs 3
        // and 0, and output 2 is copied later.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            e.duplicateOf = -1;
            if (!e.source)
                continue;
            // A source with zero bands rejects every band number.
            const std::uint16_t numBands = e.source->getPixelProps().getNumSamples();
            if (e.band >= numBands)
                return kIllegalBandNumber;
            // The returned reference is used only in this iteration, because a later groupOf can
            // reallocate `groups`.
            std::int32_t& slot = groupOf(e.source.get(), numBands).feeds[e.band];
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
            // The group's read layout is the source layout restricted to the used bands in
            // ascending order; readInto pairs the k-th sample with used[k].
            g.props = BVIPixel(g.source->getPixelProps(), g.used.data(),
                               static_cast<std::uint16_t>(g.used.size()));
        }
        return Status::success;
    }

    // The group of `source`, added when it has none yet.
    Group& groupOf(BVIImageStage* source, std::uint16_t numBands)
    {
        // Groups match by stage pointer, so two distinct stage objects always form two groups.
        for (Group& g : groups)
            if (g.source.get() == source)
                return g;
        Group g;
        g.source = retained(source);
        // Every source band starts unclaimed (-1) until an entry names it.
        g.feeds.assign(numBands, -1);
        groups.push_back(std::move(g));
        return groups.back();
    }

    // Bands that repeat another one are copied from it, bands without a
    // source are zeros.
    BV_STATUS fillCopiedBands(BVISceneBuffer& buf) const
    {
        const std::uint32_t rows = buf.getNumRows();
        // Must run after every group has read, since duplicates copy from planes the groups have
        // filled. Entry count fits uint16 because initialisation takes a uint16 count.
        for (std::uint16_t j = 0; j < entries.size(); ++j) {
            const Entry& e = entries[j];
            const std::size_t bytes = static_cast<std::size_t>(buf.getNumCols()) * sampleSize(buf, j);
            if (bytes == 0)
                continue;
            // duplicateOf is an entry index and entries follow output order, so d is buf's band
            // that already holds the shared source band.
            if (e.source && e.duplicateOf >= 0) {
                const auto d = static_cast<std::uint16_t>(e.duplicateOf);
                if (sampleSize(buf, d) != sampleSize(buf, j))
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
};

BVIBandSelectFilter::BVIBandSelectFilter() = default;
BVIBandSelectFilter::~BVIBandSelectFilter() = default;

BV_STATUS BVIBandSelectFilter::initialize(BVIImageStage* source, const std::uint16_t* bands,
                                          std::uint16_t count, BVIColorSpace colorSpace)
{
    // A null `bands` is accepted only with count 0, which then fails later with
    // filterInvalidArgument because no group exists.
    if (!source || (!bands && count > 0))
        return Status::nullPointer;
    // Repeats `source` once per band and widens the band numbers, so the general overload does all
    // the work.
    std::vector<BVIImageStage*> sources;
    std::vector<std::int32_t> wide;
    if (BV_STATUS st = guardStatus([&] {
            sources.assign(count, source);
            wide.assign(bands, bands + count);
            return Status::success;
        }))
        return st;
    return initialize(sources.data(), wide.data(), count, colorSpace);
}

BV_STATUS BVIBandSelectFilter::initialize(BVIImageStage* const* sources,
                                          const std::int32_t* bands, std::uint16_t count,
                                          BVIColorSpace colorSpace)
{
    if ((!sources || !bands) && count > 0)
        return Status::nullPointer;
    return guardStatus([&] { return initializeFrom(sources, bands, count, colorSpace); });
}

BV_STATUS BVIBandSelectFilter::initializeFrom(BVIImageStage* const* sources,
                                              const std::int32_t* bands, std::uint16_t count,
                                              BVIColorSpace colorSpace)
{
    // The map is built aside and stored only on success, so a failed call never installs a partial
    // map.
    auto map = std::make_unique<BandMap>();
    map->entries.resize(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        map->entries[i].source = retained(sources[i]);
        // Only the low 16 bits count. For example, -1 becomes 65535, which buildGroups always
        // rejects since a band count is at most 65535.
        map->entries[i].band = static_cast<std::uint16_t>(bands[i] & 0xFFFF);
    }
    if (BV_STATUS st = map->buildGroups())
        return st;
    // Nothing to read from: no layout, size or data type to take over.
    if (map->groups.empty())
        return Status::filterInvalidArgument;

    // The first group's source (the first non-null entry) supplies the metadata, the base filter
    // link, the data type and the strip height.
    BVIImageStage* first = map->groups.front().source.get();
    if (BV_STATUS st = setMetadata(&first->getMetadata()))
        return st;
    if (BV_STATUS st = BVIImageFilter::initialize(first))
        return st;
    if (BV_STATUS st = takeBandValues(*map, colorSpace))
        return st;
    // All sources take the first one's strip height, so one strip covers the same rows in every
    // group.
    const std::uint32_t stripHeight = first->getStripHeight();
    for (const auto& g : map->groups)
        if (BV_STATUS st = g.source->setStripHeight(stripHeight))
            return st;
    if (BV_STATUS st = mergeInputMetadata(*map))
        return st;

    // A read map from an earlier initialisation refers to old entries and is dropped.
    m_readMap.reset();
    m_initMap = std::move(map);
    return Status::success;
}

// Layout in the first source's data type; range, background and no-data per
// output band from its source band.
BV_STATUS BVIBandSelectFilter::takeBandValues(const BandMap& map, BVIColorSpace colorSpace)
{
    // Every output band takes the first source's band-0 data type; readInto and fillCopiedBands
    // compare byte sizes when a strip is read.
    const BVIPixel& firstProps = map.groups.front().source->getPixelProps();
    const BVIDataType type = firstProps.getNumSamples() > 0 ? firstProps.getSample(0).getDataType()
                                                            : BVI_DATATYPE_INVALID;
    const auto count = static_cast<std::uint16_t>(map.entries.size());
    const BVIPixel props(colorSpace, count, type);
    if (BV_STATUS st = setPixelProps(props))
        return st;

    // Start from the type's full range; takeSample overwrites each band whose source band has the
    // same byte size.
    BVIPixel min = props;
    BVIPixel max = props;
    min.setAllToMinimum();
    max.setAllToMaximum();
    bool anyBackground = false;
    bool anyNoData = false;
    for (const auto& g : map.groups) {
        // A fill pixel is set when any source has one. Bands from sources without one, and bands
        // with no source, keep the type minimum.
        anyBackground = anyBackground || g.source->getBackgroundPixel();
        anyNoData = anyNoData || g.source->getNoDataPixel();
    }
    BVIPixel background = min;
    BVIPixel noData = min;
    for (std::uint16_t i = 0; i < count; ++i) {
        const BandMap::Entry& e = map.entries[i];
        if (!e.source)
            continue;
        takeSample(min.getSample(i), &e.source->getMinDynamicRange(), e.band);
        takeSample(max.getSample(i), &e.source->getMaxDynamicRange(), e.band);
        takeSample(background.getSample(i), e.source->getBackgroundPixel(), e.band);
        takeSample(noData.getSample(i), e.source->getNoDataPixel(), e.band);
    }
    if (BV_STATUS st = setDynamicRange(min, max))
        return st;
    if (BV_STATUS st = setBackgroundPixel(anyBackground ? &background : nullptr))
        return st;
    return setNoDataPixel(anyNoData ? &noData : nullptr);
}

// The sources' file sizes summed and their names listed.
BV_STATUS BVIBandSelectFilter::mergeInputMetadata(const BandMap& map)
{
    double fileSize = 0.0;
    std::string names;
    for (const auto& g : map.groups) {
        const BVIMetadataDatabase& md = g.source->getMetadata();
        // Sources with no numeric size record add 0.
        fileSize += inputFileSize(md);
        const char* name = inputName(md);
        if (name && *name) {
            if (!names.empty())
                names += ", ";
            names += name;
        }
    }
    BVIMetadataDatabase& own = getMutableMetadata();
    // The size record is always written, as 0 when no source has one; the name record only when at
    // least one source has a non-empty name.
    if (BV_STATUS st =
            putRecord(own, BVIMetadataRecord(kInputFileSizeTag, BVI_METADATA_FLOAT64, &fileSize)))
        return st;
    if (names.empty())
        return Status::success;
    const char* text = names.c_str();
    // The pointer to the text is passed by address, the same ASCII form inputName reads.
    return putRecord(own, BVIMetadataRecord(kInputNameTag, BVI_METADATA_ASCII, &text));
}
std::uint16_t BVIBandSelectFilter::getNumGroups() const
{
    return m_initMap ? static_cast<std::uint16_t>(m_initMap->groups.size()) : 0;
}

std::uint32_t BVIBandSelectFilter::getStripHeight() const
{
    // Reports the first group's height, which initializeFrom gave to every group.
    if (m_initMap && !m_initMap->groups.empty())
        return m_initMap->groups.front().source->getStripHeight();
    return BVIImageFilter::getStripHeight();
}

BV_STATUS BVIBandSelectFilter::setStripHeight(std::uint32_t rows)
{
    if (!m_initMap || m_initMap->groups.empty())
        return BVIImageFilter::setStripHeight(rows);
    // Stops at the first failing source; sources before it keep the new height.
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
        // Each source's cost is scaled by the share of its bands that are read. Example: cost 900
        // with 3 bands and 1 used gives 300. An overflowing product or sum saturates at the int64
        // maximum.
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
    // More than one group counts as reordered. With one group, any source band j that does not
    // feed output j counts too. Example: 4 source bands with outputs from bands 0 to 2 leaves
    // feeds[3] at -1, which is reordered.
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
    // Dropped before anything else, so after a failed begin, decodeStripInto and endDecode return
    // badContext.
    m_readMap.reset();
    if (!m_initMap)
        return Status::badContext;
    return guardStatus([&]() -> BV_STATUS {
        if (BV_STATUS st = planRead(props))
            return st;
        for (const auto& g : m_readMap->groups)
            if (BV_STATUS st = g.source->beginRead(g.props, scene))
                return st;
        return Status::success;
    });
}

// The read's map: the entries of the asked bands, in the asked order.
BV_STATUS BVIBandSelectFilter::planRead(const BVIPixel& props)
{
    auto map = std::make_unique<BandMap>();
    map->entries.resize(props.getNumSamples());
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
        // A sample's index names a band of this filter's initialised layout, so a request can pick
        // a subset or reorder.
        const std::int32_t index = props.getSample(i).getIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= m_initMap->entries.size())
            return kIllegalBandNumber;
        const BandMap::Entry& from = m_initMap->entries[static_cast<std::size_t>(index)];
        map->entries[i].source = retained(from.source.get());
        map->entries[i].band = from.band;
    }
    // Regrouping by request skips sources none of whose bands are asked for, and marks duplicates
    // within the request only.
    if (BV_STATUS st = map->buildGroups())
        return st;
    m_readMap = std::move(map);
    return Status::success;
}

BV_STATUS BVIBandSelectFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_readMap)
        return Status::badContext;
    const BandMap& map = *m_readMap;
    // Band j of buf must match entry j of the read map, since groups write by entry index.
    if (buf.getNumBands() != map.entries.size())
        return Status::bandCountMismatch;
    return guardStatus([&]() -> BV_STATUS {
        for (const auto& g : map.groups)
            if (BV_STATUS st = g.readInto(buf, strip))
                return st;
        return map.fillCopiedBands(buf);
    });
}

BV_STATUS BVIBandSelectFilter::endDecode()
{
    if (!m_readMap)
        return Status::badContext;
    // The read map leaves the member first, so it is gone even when endRead fails; groups after a
    // failing one are not ended.
    std::unique_ptr<BandMap> map = std::move(m_readMap);
    return guardStatus([&]() -> BV_STATUS {
        for (const auto& g : map->groups)
            if (BV_STATUS st = g.source->endRead())
                return st;
        return Status::success;
    });
}

} // namespace Brevant
