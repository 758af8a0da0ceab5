#include "core/ReaderFactory.h"

#include "core/FileType.h"
#include "base/UtilException.h"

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

BV_STATUS failWith(BV_STATUS status, const BVFileSpec& path, const char* why = nullptr)
{
    BVStatusData::push(status);
    if (!why) {
        BVStatusData::setText(status, path.c_str());
        return status;
    }
    guardStatus([&] {
        BVStatusData::setText(status, (path.getPath() + ": " + why).c_str());
        return Status::success;
    });
    return status;
}

// A directory never reaches a reader: each would fail in its own way.
BV_STATUS directoryGiven(const BVFileSpec& path)
{
    return failWith(Status::fileOpenError, path, "a directory, not an image file");
}

// Before saying a file is no image, say whether there is a file at all.
BV_STATUS noReader(const BVFileSpec& path, const char* why = nullptr)
{
    if (!path.isEmpty()) {
        if (path.isDirectory())
            return directoryGiven(path);
        if (!path.exists())
            return failWith(Status::fileNotFound, path);
    }
    return failWith(Status::badImageFormat, path, why);
}

BV_STATUS notRegistered(const BVFileSpec&, std::int32_t type, bool, StageReference&,
                        ManagerReference&)
{
    return detail::readerNotBuilt(type);
}

// Text files share the AUX extensions; until AUX lists are read, neither is an image.
BV_STATUS auxNotRegistered(const BVFileSpec& path, std::int32_t, const BVIPixel*, const BVIPixel*,
                           std::int32_t, bool, StageReference&)
{
    return noReader(path, "not a recognised image file; mosaic AUX lists are not read yet");
}

// Types that name an image format; until a reader registers for one it
// answers Status::notImplemented with the type's name. The other types
// (unknown, shapes, GML, the null type) have no reader at all.
constexpr bool isImageType(std::int32_t type)
{
    switch (type) {
    case FileType::unknown:
    case FileType::mosaicAux:
    case FileType::shape:
    case FileType::gml:
    case FileType::null:
        return false;
    default:
        return type > FileType::unknown && type < FileType::count;
    }
}

// Starts with no format registered; formats/ fills it in once at start-up,
// before any factory call, and nothing writes it after that.
struct Registry {
    std::array<ReaderCreator, FileType::count> byType = [] {
        std::array<ReaderCreator, FileType::count> entries{};
        for (std::int32_t type = 0; type < FileType::count; ++type)
            if (isImageType(type))
                entries[static_cast<std::size_t>(type)] = notRegistered;
        return entries;
    }();
    detail::ReaderTable table{byType, auxNotRegistered};
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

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
    return registry().table;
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
    if (path.isDirectory())
        return directoryGiven(path);

    StageReference newStage;
    ManagerReference newManager;
    const BV_STATUS status =
        guardStatus([&] { return creator(path, type, useWorldFile, newStage, newManager); });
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
        const BV_STATUS status = guardStatus([&] {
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
    const BV_STATUS status = guardStatus([&] {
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

void registerReader(std::int32_t type, detail::ReaderCreator creator)
{
    if (type >= 0 && type < FileType::count)
        registry().byType[static_cast<std::size_t>(type)] = creator;
}

void registerMosaicAuxReader(detail::AuxReaderCreator creator)
{
    registry().table.mosaicAux = creator;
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
