#include "core/ReaderFactory.h"

#include "core/FileType.h"
#include "core/UtilException.h"
#include "korvid/KorvidImageReader.h"
#include "readers/BBBImageReader.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace Brevant {

namespace {

using detail::ManagerReference;
using detail::ReaderCreator;
using detail::StageReference;

// Exceptions of constructors and initialisations end here as statuses.
template <class F>
BV_STATUS guarded(F&& step)
{
    try {
        return catchStatus(step);
    } catch (...) {
        return Status::internalError;
    }
}

BV_STATUS noReader(const BVFileSpec& path)
{
    BVStatusData::push(Status::badImageFormat);
    BVStatusData::setText(Status::badImageFormat, path.c_str());
    return Status::badImageFormat;
}

BV_STATUS notBuilt(const BVFileSpec&, std::int32_t type, bool, StageReference&, ManagerReference&)
{
    return detail::readerNotBuilt(type);
}

// Wiring the NITF manager in: create it, initialise it with the path, put it in `out`.
BV_STATUS buildNitfManager(const BVFileSpec&, ManagerReference&)
{
    return detail::readerNotBuilt(FileType::nitf);
}

// Wiring the JPEG 2000 manager in: a stream source initialised with the path;
// the manager initialised with it and true, then configured (image 0, true, -1.0).
BV_STATUS buildJpeg2000Manager(const BVFileSpec&, ManagerReference&)
{
    return detail::readerNotBuilt(FileType::jpeg2000);
}

BV_STATUS createNitf(const BVFileSpec& path, std::int32_t, bool, StageReference& stage,
                     ManagerReference& manager)
{
    // Checked before the file is opened, so a bad setting is reported as such.
    std::uint32_t number = 0;
    if (const BV_STATUS status = getNitfImageNumber(number); status != Status::success)
        return status;
    ManagerReference nitf;
    if (const BV_STATUS status = buildNitfManager(path, nitf); status != Status::success)
        return status;
    return detail::takeImageFromManager(std::move(nitf), number - 1, stage, manager);
}

BV_STATUS createJpeg2000(const BVFileSpec& path, std::int32_t, bool, StageReference& stage,
                         ManagerReference& manager)
{
    ManagerReference jpeg2000;
    if (const BV_STATUS status = buildJpeg2000Manager(path, jpeg2000); status != Status::success)
        return status;
    return detail::takeImageFromManager(std::move(jpeg2000), 0, stage, manager);
}

BV_STATUS createKorvid(const BVFileSpec& path, std::int32_t, bool useWorldFile,
                       StageReference& stage, ManagerReference&)
{
    detail::Reference<KorvidImageReader> reader = detail::makeReference<KorvidImageReader>();
    if (!reader)
        return Status::outOfMemory;
    if (const BV_STATUS status =
            reader->create(path, useWorldFile, static_cast<std::int32_t>(KorvidMemoryUsage::LOW),
                           static_cast<std::int32_t>(KorvidStreamUsage::TRANSIENT));
        status != Status::success)
        return status;
    stage.reset(reader.release());
    return Status::success;
}

BV_STATUS auxNotBuilt(const BVFileSpec&, std::int32_t, const BVIPixel*, const BVIPixel*,
                      std::int32_t, bool, StageReference&)
{
    return detail::readerNotBuilt(FileType::mosaicAux);
}

// A null entry means the type has no reader at all. Readers that are not
// built yet answer 9; a built one replaces `notBuilt` with its entry, for
// most `detail::createPathReader<TheReader>`.
constexpr std::array<ReaderCreator, FileType::count> makeReaderCreators()
{
    std::array<ReaderCreator, FileType::count> table{};
    table[FileType::tiff] = notBuilt;
    table[FileType::jpeg] = notBuilt;
    table[FileType::sunRaster] = notBuilt;
    table[FileType::nitf] = createNitf;
    // initialize(path, cropToQuadrangle = type is doq, useWorldFile)
    table[FileType::doq] = notBuilt;
    table[FileType::doqWhole] = notBuilt;
    table[FileType::rawWithHeader] = detail::createPathReader<BVIBBBImageReader>;
    table[FileType::lan] = notBuilt;
    table[FileType::bmp] = notBuilt;
    // GDAL-backed readers: initialize(path, useWorldFile, 1)
    table[FileType::img] = notBuilt;
    table[FileType::jpeg2000] = createJpeg2000;
    // KorvidImageReader: create(path, useWorldFile, memory usage 2, stream usage 3)
    table[FileType::korvid] = createKorvid;
    table[FileType::dted] = notBuilt;
    table[FileType::ecw] = notBuilt;
    table[FileType::png] = notBuilt;
    table[FileType::cadrg] = notBuilt;
    return table;
}

constexpr std::array<ReaderCreator, FileType::count> kReaderCreators = makeReaderCreators();

// AUXImageReader: initialize(path, typeHint, background, noData, mosaicOption, useWorldFile)
const detail::ReaderTable kReaderTable{kReaderCreators, auxNotBuilt};

ReaderCreator findCreator(const detail::ReaderTable& table, std::int32_t type)
{
    if (type < 0 || static_cast<std::size_t>(type) >= table.byType.size())
        return nullptr;
    return table.byType[static_cast<std::size_t>(type)];
}

} // namespace

namespace detail {

const ReaderTable& getReaderTable()
{
    return kReaderTable;
}

BV_STATUS readerNotBuilt(std::int32_t type)
{
    BVStatusData::push(Status::notImplemented);
    BVStatusData::setText(Status::notImplemented, getFileTypeName(type));
    return Status::notImplemented;
}

BV_STATUS takeImageFromManager(ManagerReference manager, std::uint32_t index,
                               StageReference& stage, ManagerReference& managerOut)
{
    if (!manager)
        return Status::badParameter;
    BVIImageStage* image = nullptr;
    const BV_STATUS status = manager->createImageStageImpl(index, &image);
    StageReference imageReference(image);
    if (status != Status::success)
        return status;
    if (!imageReference)
        return Status::internalError;
    stage = std::move(imageReference);
    managerOut = std::move(manager);
    return Status::success;
}

namespace {
// Names the file in the message of a reader's failure, unless the reader
// already attached a text of its own to it.
void attachPath(BV_STATUS status, const BVFileSpec& path)
{
    BV_STATUS top = 0;
    std::string text;
    if (BVStatusData::topCode(top) == Status::success && top == status) {
        if (BVStatusData::topText(text) == Status::success && !text.empty())
            return;
    } else {
        BVStatusData::push(status);
    }
    BVStatusData::setText(status, path.c_str());
}
} // namespace

BV_STATUS createReader(const ReaderTable& table, const BVFileSpec& path, std::int32_t type,
                       bool useWorldFile, BVIImageStage** stage, BVIImageStageManager** manager)
{
    if (manager)
        *manager = nullptr;
    if (!stage)
        return Status::badParameter;
    *stage = nullptr;

    const ReaderCreator creator = findCreator(table, type);
    if (!creator)
        return noReader(path);

    StageReference newStage;
    ManagerReference newManager;
    const BV_STATUS status =
        guarded([&] { return creator(path, type, useWorldFile, newStage, newManager); });
    if (status != Status::success) {
        attachPath(status, path);
        return status;
    }
    if (!newStage)
        return Status::internalError;
    *stage = newStage.release();
    // Without a place for it the manager goes; the stage keeps what it needs.
    if (manager)
        *manager = newManager.release();
    return Status::success;
}

BV_STATUS openImage(const ReaderTable& table, BVIImageStage** stage,
                    BVIImageStageManager** manager, const BVFileSpec& path, std::int32_t type,
                    std::int32_t typeHint, const BVIPixel* background, const BVIPixel* noData,
                    bool useWorldFile, std::int32_t mosaicOption)
{
    if (manager)
        *manager = nullptr;
    if (!stage)
        return Status::badParameter;
    *stage = nullptr;

    StageReference newStage;
    ManagerReference newManager;
    if (type == FileType::mosaicAux && table.mosaicAux) {
        const BV_STATUS status = guarded([&] {
            return table.mosaicAux(path, typeHint, background, noData, mosaicOption, useWorldFile,
                                   newStage);
        });
        if (status != Status::success)
            return status;
        if (!newStage)
            return Status::internalError;
    } else {
        BVIImageStage* created = nullptr;
        BVIImageStageManager* createdManager = nullptr;
        const BV_STATUS status =
            createReader(table, path, type, useWorldFile, &created, &createdManager);
        newStage.reset(created);
        newManager.reset(createdManager);
        if (status != Status::success)
            return status;
    }

    // On failure the references go with the locals, so the caller gets nothing half set up.
    const BV_STATUS status = guarded([&] {
        if (background) {
            if (const BV_STATUS s = newStage->setBackgroundPixel(background); s != Status::success)
                return s;
        }
        if (noData)
            return newStage->setNoDataPixel(noData);
        return Status::success;
    });
    if (status != Status::success)
        return status;

    *stage = newStage.release();
    if (manager)
        *manager = newManager.release();
    return Status::success;
}

} // namespace detail

BV_STATUS parseNitfImageNumber(std::string_view text, std::uint32_t& number)
{
    std::uint32_t value = 0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value, 10);
    // from_chars takes no sign or blanks for unsigned values; the whole text must be the number.
    if (!text.empty() && result.ec == std::errc() && result.ptr == end && value != 0) {
        number = value;
        return Status::success;
    }
    BVStatusData::push(Status::invalidImageSegmentNumber);
    try {
        std::string detailText(kNitfImageNumberVariable);
        detailText += '=';
        detailText += text;
        BVStatusData::setText(Status::invalidImageSegmentNumber, detailText.c_str());
    } catch (const std::bad_alloc&) {
        // The code travels without the detail.
    }
    return Status::invalidImageSegmentNumber;
}

BV_STATUS getNitfImageNumber(std::uint32_t& number)
{
    const char* text = std::getenv(kNitfImageNumberVariable);
    if (!text) {
        number = 1;
        return Status::success;
    }
    return parseNitfImageNumber(text, number);
}

BV_STATUS createReader(const BVFileSpec& path, std::int32_t type, bool useWorldFile,
                       BVIImageStage** stage, BVIImageStageManager** manager)
{
    return detail::createReader(detail::getReaderTable(), path, type, useWorldFile, stage, manager);
}

BV_STATUS openImage(BVIImageStage** stage, BVIImageStageManager** manager,
                    const BVFileSpec& path, std::int32_t type, std::int32_t typeHint,
                    const BVIPixel* background, const BVIPixel* noData, bool useWorldFile,
                    std::int32_t mosaicOption)
{
    return detail::openImage(detail::getReaderTable(), stage, manager, path, type, typeHint,
                             background, noData, useWorldFile, mosaicOption);
}

} // namespace Brevant
