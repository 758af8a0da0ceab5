/*
 * Turns a parsed AUX list into image stages on demand. initialize reads and parses the list once,
 * resolves every entry's path and sets the image count. buildStage then makes one stage per index:
 * it opens the image with createReader, then applies the no-data pixel, an optional crop from the
 * entry's margins and an optional shift of the georeference. Failures for an entry carry the list
 * path and line number in their detail through inEntry.
 */
#include "nitf/AUXImageStageManager.h"

#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/FileType.h"
#include "core/GeoCoord.h"
#include "core/ReaderFactory.h"
#include "filters/CropFilter.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace Brevant {

namespace {

BV_STATUS fail(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// Puts the list and line in front of the detail a failure already carries,
// so a user learns which entry went wrong.
BV_STATUS inEntry(BV_STATUS status, const std::string& where)
{
    return guardStatus([&] {
        BV_STATUS top = 0;
        std::string text;
        if (BVStatusData::topCode(top) == Status::success && top == status &&
            BVStatusData::topText(text) == Status::success && !text.empty()) {
            BVStatusData::setText(status, (where + ": " + text).c_str());
        } else {
            BVStatusData::push(status);
            BVStatusData::setText(status, where.c_str());
        }
        return status;
    });
}

// Margins in whole pixels, as the crop filter takes them.
bool fitsColumn(double v)
{
    // The crop filter takes int32 offsets, so 2147483648 fails here, and so does a negative value.
    return v >= 0.0 && v <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
}

} // namespace

BV_STATUS AUXImageStageManager::initialize(const BVFileSpec& auxPath, std::int32_t typeHint,
                                           const BVIPixel* noData, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        // These settings are stored before the list is read, so they change even when initialize
        // fails.
        m_typeHint = typeHint;
        m_useWorldFile = useWorldFile;
        if (noData)
            m_noData.emplace(*noData);
        else
            m_noData.reset();

        std::string text;
        if (const BV_STATUS status = readAUXFile(auxPath, text); status != Status::success)
            return status;
        std::vector<AUXEntry> entries;
        if (const BV_STATUS status = parseAUXText(text, entries); status != Status::success)
            return inEntry(status, auxPath.getPath());
        if (entries.empty())
            return fail(AUXStatus::openError, auxPath.getPath() + ": lists no image");

        std::vector<std::optional<BVFileSpec>> paths;
        paths.reserve(entries.size());
        for (const AUXEntry& entry : entries)
            paths.push_back(resolveAUXEntryPath(auxPath, entry.path));

        // The list is replaced only after everything above has succeeded.
        m_auxPath = auxPath;
        m_entries = std::move(entries);
        m_paths = std::move(paths);
        setNumImages(static_cast<std::uint32_t>(m_entries.size()));
        return Status::success;
    });
}

BV_STATUS AUXImageStageManager::createImageStageImpl(std::uint32_t index, BVIImageStage** out)
{
    if (!out)
        return Status::badParameter;
    *out = nullptr;
    // out is cleared first, so any failure leaves it null.
    return guardStatus([&] { return buildStage(index, out); });
}

BV_STATUS AUXImageStageManager::buildStage(std::uint32_t index, BVIImageStage** out) const
{
    if (index >= m_entries.size())
        return Status::badParameter;
    const AUXEntry& entry = m_entries[index];
    const std::string where = m_auxPath.getPath() + ", line " + std::to_string(entry.line);
    if (!m_paths[index])
        return fail(Status::fileOpenError, where + ": " + entry.path + ": network paths are refused");
    const BVFileSpec& path = *m_paths[index];

    // The type comes from the path; the hint is used only when the path says nothing. A list that
    // names another list is refused.
    std::int32_t type = getFileType(path);
    if (type == FileType::unknown)
        type = m_typeHint;
    if (type == FileType::mosaicAux)
        return fail(AUXStatus::nestedAux, where + ": " + entry.path);
    if (const BV_STATUS status = checkAUXImageFile(path); status != Status::success)
        return inEntry(status, where);

    BVIImageStage* created = nullptr;
    BVIImageStageManager* createdManager = nullptr;
    BV_STATUS status = createReader(path, type, m_useWorldFile, &created, &createdManager);
    // Both results are wrapped before the status is examined, so every return below drops them
    // through the references.
    BVIReference<BVIImageStage> stage(created);
    // The stage keeps what it needs of its own manager.
    BVIReference<BVIImageStageManager> imageManager(createdManager);
    if (status != Status::success)
        return inEntry(status, where);
    if (!stage)
        return Status::internalError;

    if (m_noData) {
        if ((status = stage->setNoDataPixel(&*m_noData)) != Status::success)
            return inEntry(status, where);
    }

    if (entry.hasMargins()) {
        const double top = entry.margin(0), left = entry.margin(1);
        const double bottom = entry.margin(2), right = entry.margin(3);
        // The margins may be fractional. A width of 100 with left and right margins of 49.6 leaves
        // 0.8, which is refused. A result of 1.2 passes and is truncated to 1 column.
        const double width = static_cast<double>(stage->getWidth()) - (left + right);
        const double height = static_cast<double>(stage->getHeight()) - (top + bottom);
        // Truncation may still leave nothing: 0.5 of a pixel is no pixel.
        if (!(width >= 1.0) || !(height >= 1.0) || !fitsColumn(left) || !fitsColumn(top))
            return fail(AUXStatus::badCropping, where + ": the margins leave no pixels");
        detail::Reference<BVICropFilter> crop = detail::makeReference<BVICropFilter>();
        if (!crop)
            return Status::outOfMemory;
        status = crop->initialize(stage.get(), static_cast<std::int32_t>(left),
                                  static_cast<std::int32_t>(top),
                                  static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height));
        if (status != Status::success)
            return inEntry(status, where);
        // The crop becomes the stage that the shift and the caller see.
        stage.reset(crop.release());
    }

    if (entry.hasShift()) {
        BVIGeoCoord geo = stage->getGeoCoord();
        // The shift is counted in pixels and scaled by the resolution: an upper-left X of 500000
        // with an X resolution of 30 and a column shift of 2 gives 500060. It applies after
        // cropping, so it moves the cropped image's origin.
        const double ulx = geo.getULX() + geo.getXRes() * entry.columnShift();
        const double uly = geo.getULY() + geo.getYRes() * entry.rowShift();
        if (!std::isfinite(ulx) || !std::isfinite(uly))
            return fail(AUXStatus::malformed, where + ": the shift moves the image out of range");
        geo.setULX(ulx);
        geo.setULY(uly);
        if ((status = stage->setGeoCoord(geo)) != Status::success)
            return inEntry(status, where);
    }

    *out = stage.release();
    return Status::success;
}

BV_STATUS AUXImageStageManager::getImageFileSpec(std::uint32_t index, BVFileSpec& out)
{
    if (index >= m_entries.size())
        return Status::badParameter;
    // An entry with a network path reports its path as written.
    out = m_paths[index] ? *m_paths[index] : BVFileSpec(m_entries[index].path);
    return Status::success;
}

BV_STATUS AUXImageStageManager::getImageSecondaryFileSpec(std::uint32_t index, BVFileSpec& out)
{
    // No separate secondary file exists; it is the same path as the primary one.
    return getImageFileSpec(index, out);
}

} // namespace Brevant
