#pragma once
// Builds the first stage of a pipeline for a file whose type is known
// (getFileType): the reader, initialised, or for files that hold several
// images one image of their stage manager.

#include "core/ImageStage.h"
#include "core/ImageStageManager.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>

namespace Brevant {

class BVIPixel;

// Names the 1-based NITF image to open; unset means the first.
inline constexpr const char* kNitfImageNumberVariable = "BV_NITF_IMAGENUM";

// Builds and initialises the reader of `type`. `manager` (may be null) gets the
// stage manager, retained, for NITF and JPEG 2000 files and null otherwise.
// On failure both outputs are null. Types without a reader give 50801, or
// 3035 when the file is not there; a directory gives 50004 for any type.
BV_STATUS createReader(const BVFileSpec& path, std::int32_t type, bool useWorldFile,
                       BVIImageStage** stage, BVIImageStageManager** manager);

// createReader, except that a mosaic AUX file gets its AUX reader; then the
// given background and no-data pixels are set on the stage.
BV_STATUS openImage(BVIImageStage** stage, BVIImageStageManager** manager,
                    const BVFileSpec& path, std::int32_t type, std::int32_t typeHint,
                    const BVIPixel* background, const BVIPixel* noData, bool useWorldFile,
                    std::int32_t mosaicOption);

// The NITF image number from the environment: 1 when the variable is unset,
// 51206 when it is set to anything but a decimal number from 1 to 2^32 - 1.
BV_STATUS getNitfImageNumber(std::uint32_t& number);
// The same check on a given text; digits only, no sign or blanks.
BV_STATUS parseNitfImageNumber(std::string_view text, std::uint32_t& number);

namespace detail {

template <class T>
using Reference = BVIReference<T>;
using StageReference = Reference<BVIImageStage>;
using ManagerReference = Reference<BVIImageStageManager>;

// A new object, its first reference held by the result; empty when memory
// ran out. Exceptions of the constructor pass through.
template <class T, class... Args>
Reference<T> makeReference(Args&&... args)
{
    return Reference<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// Builds and initialises the reader of one file type. Sets the outputs only
// on success; `manager` only for types read through a stage manager.
using ReaderCreator = BV_STATUS (*)(const BVFileSpec& path, std::int32_t type, bool useWorldFile,
                                    StageReference& stage, ManagerReference& manager);
// The same for mosaic AUX files, which take more settings.
using AuxReaderCreator = BV_STATUS (*)(const BVFileSpec& path, std::int32_t typeHint,
                                       const BVIPixel* background, const BVIPixel* noData,
                                       std::int32_t mosaicOption, bool useWorldFile,
                                       StageReference& stage);

struct ReaderTable {
    // Indexed by file type; a null entry means the type has no reader (50801).
    std::span<const ReaderCreator> byType;
    AuxReaderCreator mosaicAux = nullptr;
};

// The table the public functions use.
const ReaderTable& getReaderTable();

// The public functions over any table, so tests can drive them with their own rows.
BV_STATUS createReader(const ReaderTable& table, const BVFileSpec& path, std::int32_t type,
                       bool useWorldFile, BVIImageStage** stage, BVIImageStageManager** manager);
BV_STATUS openImage(const ReaderTable& table, BVIImageStage** stage,
                    BVIImageStageManager** manager, const BVFileSpec& path, std::int32_t type,
                    std::int32_t typeHint, const BVIPixel* background, const BVIPixel* noData,
                    bool useWorldFile, std::int32_t mosaicOption);

// Entry for readers set up by `initialize(path, useWorldFile)`.
template <class Reader>
BV_STATUS createPathReader(const BVFileSpec& path, std::int32_t /*type*/, bool useWorldFile,
                           StageReference& stage, ManagerReference& /*manager*/)
{
    Reference<Reader> reader = makeReference<Reader>();
    if (!reader)
        return Status::outOfMemory;
    if (const BV_STATUS status = reader->initialize(path, useWorldFile); status != Status::success)
        return status;
    stage.reset(reader.release());
    return Status::success;
}

// Asks an initialised manager for image `index`; on success the stage and
// the manager go to the outputs.
BV_STATUS takeImageFromManager(ManagerReference manager, std::uint32_t index,
                               StageReference& stage, ManagerReference& managerOut);

// Status 9 with the type's name attached, for types whose reader is not built.
BV_STATUS readerNotBuilt(std::int32_t type);

} // namespace detail

// The factory's table of readers starts empty: formats/ registers every
// reader once, when the library is loaded, before any file is opened. A
// type that nobody registered answers 9 with its name; the AUX type, whose
// extensions plain text files share, answers that the file is no image.
void registerReader(std::int32_t type, detail::ReaderCreator creator);
void registerMosaicAuxReader(detail::AuxReaderCreator creator);

} // namespace Brevant
