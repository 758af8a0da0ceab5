/*
 * Reads JPEG images for the geo-image reader stage, through libjpeg with a custom stream source
 * for 8-bit streams, and through GDAL's JPEG driver when libjpeg reports the sample precision as
 * unsupported. A reader is set up from a path, from a caller's stream, or from a byte range of a
 * larger file wrapped in a sub-stream; each route ends in readHeader, which tries the 8-bit path
 * first and sets dimensions, pixel properties and strip height. decodeStripInto checks the strip
 * and its bands, then hands the work to the 8-bit or the 12-bit decoder. The 8-bit decoder moves
 * forward only and restarts from the top for a row it has passed. Fatal libjpeg errors longjmp
 * back to underRecovery, after which the decoder is destroyed and later 8-bit decodes report the
 * stored message.
 */
#include "readers/JpegImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"
#include "readers/GDALAccess.h"
#include "readers/LegacyStatus.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_frmts.h>

// libjpeg's header needs the C stream types declared first.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace Brevant {

namespace {

// Size of the buffer that each fillInput call refills with one stream read.
constexpr std::size_t kSourceBufferBytes = 65536;
// Driver list for GDALAccess::openDataset on the 12-bit path, so that only GDAL's JPEG driver may
// open a named file.
const char* const kJpegDriver[] = {"JPEG"};
// Largest stream copied into memory for GDAL.
constexpr std::int64_t kMaxMemoryCopy = std::int64_t{1} << 30;

// libjpeg's standard error manager, with a recovery point for fatal errors.
struct ErrorManager {
    // Must stay the first member: info->err points at it, and errorExit casts that pointer back to
    // the whole ErrorManager.
    jpeg_error_mgr base;
    // Filled by setjmp in underRecovery; errorExit jumps back to it.
    std::jmp_buf recovery;
    // Text of the fatal error, written just before the jump; Decoder::fail copies it out.
    char message[JMSG_LENGTH_MAX];
    // libjpeg's msg_code of the last fatal error; readHeader looks for JERR_BAD_PRECISION here to
    // choose the 12-bit path.
    int code;
};

// Lives in libjpeg's permanent pool, as long as the decompression object.
struct SourceManager {
    // Must stay the first member so that info->src can be cast back to the whole SourceManager.
    jpeg_source_mgr base;
    // Not owned here; the reader keeps the stream alive.
    BVIOStreamInf* stream;
    // Absolute offset of the next piece, so each read seeks first and the stream may be closed
    // between pieces.
    std::int64_t position;
    // Tells an empty stream apart from one cut short, when a read returns no bytes.
    bool startOfFile;
    JOCTET buffer[kSourceBufferBytes];
};

// Replaces libjpeg's default exit: formats the message, keeps the code and jumps to the recovery
// point, so it never returns to libjpeg.
void errorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    error->code = info->err->msg_code;
    std::longjmp(error->recovery, 1);
}

// Warnings and traces are not shown anywhere, except that entropy data
// ending before its segment does is fatal: libjpeg would make up every
// sample after it, row after row of a header's claimed size.
void emitMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER)
        errorExit(info);
}
void outputMessage(j_common_ptr) {}

// Runs `step`, which must hold nothing that needs destroying, under the
// recovery point; false after a fatal libjpeg error.
template <typename Step>
bool underRecovery(ErrorManager& error, Step step)
{
    // The first pass returns zero and runs the step; errorExit's longjmp with 1 brings control
    // back here with a nonzero value.
    if (setjmp(error.recovery) != 0)
        return false;
    step();
    return true;
}

// The next piece of the stream at the source's position: the byte count, or
// -1 when the stream cannot be opened, positioned or read.
std::int64_t readPiece(SourceManager& source) noexcept
{
    // No exception may cross libjpeg's C frames, so every failure, thrown or returned, becomes -1.
    try {
        BVIOStreamInf& stream = *source.stream;
        bool opened = false;
        // A closed stream is opened for this piece only and closed again afterwards, leaving it as
        // it was found.
        if (!stream.isOpen()) {
            if (stream.open() != Status::success)
                return -1;
            opened = true;
        }
        std::int64_t got = -1;
        // A failed seek leaves got at -1, so no bytes are read from a wrong offset.
        if (stream.seek(source.position, BVIOStreamInf::kSeekStart) == Status::success)
            got = stream.read(source.buffer, kSourceBufferBytes);
        // Zero bytes with an error recorded is a failed read; zero bytes with success means the
        // end of the stream.
        if (got == 0 && stream.getLastError() != Status::success)
            got = -1;
        if (opened)
            (void)stream.close();
        return got;
    } catch (...) {
        return -1;
    }
}

// jpeg_read_header calls this on each start, including after jpeg_abort_decompress, so restart
// reads again from offset 0.
void initSource(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    source->position = 0;
    source->startOfFile = true;
}

// Either returns TRUE with fresh bytes or leaves through ERREXIT, which longjmps; it never returns
// FALSE.
boolean fillInput(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    const std::int64_t got = readPiece(*source);
    // Never suspend: libjpeg would come back for the same bytes forever.
    if (got < 0)
        ERREXIT(info, JERR_FILE_READ);
    if (got == 0) {
        if (source->startOfFile)
            ERREXIT(info, JERR_INPUT_EMPTY);
        // Samples past the end would be made up; a cut file is an error.
        ERREXIT(info, JERR_INPUT_EOF);
    }
    // Example: after two full reads the position is 131072, where the third read seeks.
    source->position += got;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = static_cast<std::size_t>(got);
    source->startOfFile = false;
    return TRUE;
}

// A skip inside the buffered bytes only moves the pointer; otherwise the buffer is emptied and the
// position jumps ahead. Example: 100 bytes buffered and a skip of 300 moves the position 200 past
// the current piece, and fillInput reads from there.
void skipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    const auto wanted = static_cast<std::uint64_t>(count);
    if (wanted > source->base.bytes_in_buffer) {
        const std::uint64_t beyond = wanted - source->base.bytes_in_buffer;
        source->base.bytes_in_buffer = 0;
        // A skip that would overflow the 64-bit position is treated as a cut stream.
        if (beyond > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() -
                                                 source->position))
            ERREXIT(info, JERR_INPUT_EOF);
        source->position += static_cast<std::int64_t>(beyond);
        (void)fillInput(info);
    } else {
        source->base.next_input_byte += wanted;
        source->base.bytes_in_buffer -= wanted;
    }
}

// Nothing to release: the stream is neither owned nor left open here.
void termSource(j_decompress_ptr) {}

// The manager is allocated once in the permanent pool and reused on later calls with the same
// object; every field is set again each time.
void installSource(j_decompress_ptr info, BVIOStreamInf* stream)
{
    if (info->src == nullptr) {
        void* memory = (*info->mem->alloc_large)(reinterpret_cast<j_common_ptr>(info),
                                                 JPOOL_PERMANENT, sizeof(SourceManager));
        // Zeroes the whole block, buffer included, before any field is read.
        std::memset(memory, 0, sizeof(SourceManager));
        info->src = static_cast<jpeg_source_mgr*>(memory);
    }
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    source->base.init_source = initSource;
    source->base.fill_input_buffer = fillInput;
    source->base.skip_input_data = skipInput;
    // libjpeg's standard recovery when a restart marker is missing or misplaced.
    source->base.resync_to_restart = jpeg_resync_to_restart;
    source->base.term_source = termSource;
    source->base.bytes_in_buffer = 0;
    source->base.next_input_byte = nullptr;
    source->stream = stream;
    source->position = 0;
    source->startOfFile = true;
}

// Streams stored inside NITF files mark their RGB samples by component
// identifiers 0, 1, 2; libjpeg would take them for YCbCr.
void applyEmbeddedRule(j_decompress_ptr info, bool embedded)
{
    // Only three-component streams that libjpeg has classed as YCbCr qualify; setting both the
    // stream and the output space to RGB leaves the samples unconverted.
    if (!embedded || info->jpeg_color_space != JCS_YCbCr || info->num_components != 3)
        return;
    const jpeg_component_info* c = info->comp_info;
    if (c[0].component_id == 0 && c[1].component_id == 1 && c[2].component_id == 2) {
        info->jpeg_color_space = JCS_RGB;
        info->out_color_space = JCS_RGB;
    }
}

// Wraps the text in the legacy jpegError status, the one readHeader tests before trying the 12-bit
// path.
BV_STATUS jpegFailure(const std::string& message)
{
    return LegacyStatus::withText(LegacyStatus::jpegError, message);
}

// One, three and four components map to a colour space; any other count, such as two, gives 0,
// which finishHeader rejects as jpegUnknownColorSpace.
BVIColorSpace colorSpaceOf(std::uint32_t components)
{
    switch (components) {
    case 1: return GRAYSCALE;
    case 3: return RGB;
    case 4: return CMYK;
    default: return static_cast<BVIColorSpace>(0);
    }
}

// Numbers the memory files so that each copied stream gets a name of its own; atomic so that
// concurrent increments stay distinct.
std::atomic<unsigned> g_memoryFileCount{0};

} // namespace

// Holds one libjpeg decompression object with its error manager; the reader owns it through
// m_decoder.
struct JpegImageReader::Decoder {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    // Created and not yet destroyed.
    bool alive = false;
    // Adobe CMYK and YCCK streams store their samples inverted.
    bool invert = false;
    std::uint32_t components = 0;
    std::string failure;
    // Rows of decoded samples, resized for each strip and reused between strips.
    std::vector<JSAMPLE> batch;

    Decoder()
    {
        // info.err must point at the error manager before jpeg_create_decompress runs; the three
        // hooks replace libjpeg's printing and exit.
        info.err = jpeg_std_error(&error.base);
        error.base.error_exit = errorExit;
        error.base.emit_message = emitMessage;
        error.base.output_message = outputMessage;
    }
    ~Decoder() { destroy(); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void destroy()
    {
        // Safe to call twice: alive guards against destroying the object again.
        if (alive)
            jpeg_destroy_decompress(&info);
        alive = false;
    }

    // After a fatal error the object is gone; every later call fails alike.
    BV_STATUS fail()
    {
        // The message is copied before destruction so later decodes can still report it.
        failure = error.message;
        destroy();
        return jpegFailure(failure);
    }

    // Creates the object, installs the stream source, reads the header and starts decompression
    // under one recovery point; alive is set right after creation so a failure later in the step
    // still destroys the object.
    BV_STATUS start(BVIOStreamInf* stream, bool embedded)
    {
        const bool ok = underRecovery(error, [&] {
            jpeg_create_decompress(&info);
            alive = true;
            installSource(&info, stream);
            (void)jpeg_read_header(&info, TRUE);
            applyEmbeddedRule(&info, embedded);
            (void)jpeg_start_decompress(&info);
        });
        if (!ok)
            return fail();
        // Counted after colour conversion: a three-component YCbCr stream gives 3 RGB samples.
        components = static_cast<std::uint32_t>(info.output_components);
        // Only four-sample output with an Adobe marker is inverted; three-sample streams never
        // are.
        invert = components == 4 && info.saw_Adobe_marker;
        return Status::success;
    }

    // Back to the first row: the same object reads the stream again.
    BV_STATUS restart(bool embedded)
    {
        const bool ok = underRecovery(error, [&] {
            jpeg_abort_decompress(&info);
            auto* source = reinterpret_cast<SourceManager*>(info.src);
            source->base.bytes_in_buffer = 0;
            source->base.next_input_byte = nullptr;
            (void)jpeg_read_header(&info, TRUE);
            applyEmbeddedRule(&info, embedded);
            (void)jpeg_start_decompress(&info);
        });
        return ok ? Status::success : fail();
    }
};

// A GDAL dataset for 12-bit streams, with the memory file and bytes behind it when the stream has
// no file name GDAL can open.
struct JpegImageReader::TwelveBit {
    // Set when the stream was copied into GDAL's memory file system.
    std::string memoryName;
    // VSIFileFromMemBuffer is called with FALSE, so GDAL does not take these bytes; they must
    // outlive the dataset and the memory file.
    std::vector<std::uint8_t> bytes;
    GDALAccess::DatasetHandle dataset;
    int bands = 0;

    TwelveBit() = default;
    TwelveBit(const TwelveBit&) = delete;
    TwelveBit& operator=(const TwelveBit&) = delete;
    ~TwelveBit()
    {
        // The dataset is closed before its memory file is unlinked; bytes are freed after the
        // destructor body.
        dataset.reset();
        if (!memoryName.empty()) {
            GDALAccess::CallScope scope;
            VSIUnlink(memoryName.c_str());
        }
    }
};

JpegImageReader::JpegImageReader() : BVIGeoImageReader(false) {}

JpegImageReader::~JpegImageReader()
{
    // The decoder reads through the stream; it goes first.
    m_decoder.reset();
    m_twelve.reset();
}

// The stream's ID takes precedence over the path; with neither the result is null.
const char* JpegImageReader::getSourceName() const
{
    if (m_stream)
        return m_stream->getID();
    return m_path ? m_path->c_str() : nullptr;
}

// Opens an owned file stream on the path, records the input name, reads the header, then looks for
// a world file.
BV_STATUS JpegImageReader::initialize(const BVFileSpec& path, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        if (path.isEmpty())
            return Status::badParameter;
        if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
            return st;
        m_path = path;
        // Earlier decoder, 12-bit state and stream are dropped before a new file is opened.
        m_decoder.reset();
        m_twelve.reset();
        m_stream = nullptr;
        m_ownedStream = openFileStream(*m_path, "rb");
        if (!m_ownedStream) {
            BVStatusData::push(LegacyStatus::cannotOpenFile);
            BVStatusData::addFileSpec(*m_path);
            return LegacyStatus::cannotOpenFile;
        }
        m_stream = m_ownedStream.get();
        m_fileSize = getStreamSize(*m_stream);
        BVIStandardMetadata records(&getMutableMetadata());
        if (BV_STATUS st = records.writeInputName(m_path->c_str()))
            return st;
        if (BV_STATUS st = readHeader())
            return st;
        bool found = false;
        // The world file lookup's status is the result of initialisation.
        return pickUpWorldFile(*m_path, found, true);
    });
}

BV_STATUS JpegImageReader::initialize(BVIOStreamInf* stream, bool ownsStream)
{
    // Ownership is taken before the null check, so an owned stream is deleted on every return
    // path, failures included.
    std::unique_ptr<BVIOStreamInf> owned(ownsStream ? stream : nullptr);
    if (!stream)
        return Status::badParameter;
    return guardStatus([&]() -> BV_STATUS {
        if (BV_STATUS st = BVIGeoImageReader::initialize(false))
            return st;
        m_decoder.reset();
        m_twelve.reset();
        m_ownedStream = std::move(owned);
        m_stream = stream;
        BVIStandardMetadata records(&getMutableMetadata());
        if (const char* id = stream->getID(); id != nullptr && *id != '\0') {
            if (BV_STATUS st = records.writeInputName(id))
                return st;
        }
        // The stream is opened only to measure it and is left open or closed as it was found.
        const bool wasOpen = stream->isOpen();
        if (!wasOpen && stream->open() != Status::success)
            return LegacyStatus::imageIOError;
        // A sub-stream may start out positioned before its range.
        m_fileSize = stream->seek(0, BVIOStreamInf::kSeekStart) == Status::success
                          ? getStreamSize(*stream)
                          : -1;
        if (!wasOpen)
            (void)stream->close();
        // A negative size means the seek to the start failed.
        if (m_fileSize < 0)
            return LegacyStatus::imageIOError;
        return readHeader();
    });
}

// Reads a JPEG stored inside a larger file by wrapping a duplicate of that file in a sub-stream,
// which is given the start and end offsets; for offset 1000 and length 500 the end is 1500.
BV_STATUS JpegImageReader::initializeEmbedded(BVIOStreamInf& file, std::int64_t offset,
                                              std::int64_t length)
{
    // checkedAdd yields nothing when offset plus length overflows.
    const auto end = checkedAdd(offset, length);
    if (offset < 0 || length < 0 || !end)
        return Status::badParameter;
    std::unique_ptr<BVIOStreamInf> inner = file.duplicate();
    if (!inner)
        return Status::outOfMemory;
    auto range = std::make_unique<BVIOSubStream>();
    if (BV_STATUS st = range->initialize(std::move(inner), offset, *end))
        return st;
    // Set before initialize so that the header read inside it already runs in embedded mode.
    setEmbeddedMode();
    return initialize(range.release(), true);
}

BV_STATUS JpegImageReader::readHeader()
{
    // Every header read starts on the 8-bit path.
    m_eightBit = true;
    BV_STATUS status = readHeaderEightBit();
    // libjpeg here reads 8-bit samples only; 12-bit streams go to GDAL.
    if (status == LegacyStatus::jpegError && m_decoder &&
        m_decoder->error.code == JERR_BAD_PRECISION) {
        // Drops the newest status record, the one left by the failed 8-bit attempt, before the
        // 12-bit attempt.
        BVStatusData::pop();
        m_decoder.reset();
        m_eightBit = false;
        status = readHeaderTwelveBit();
    }
    if (status != Status::success)
        return status;
    makeGeoCoordImplicit();
    BVIStandardMetadata records(&getMutableMetadata());
    if (BV_STATUS st = records.writeInputFormat("JPEG"))
        return st;
    return records.writeInputFileSize(static_cast<double>(m_fileSize));
}

BV_STATUS JpegImageReader::readHeaderEightBit()
{
    // A fresh decoder for each header read; any earlier one is destroyed.
    m_decoder = std::make_unique<Decoder>();
    if (BV_STATUS st = m_decoder->start(m_stream, m_embedded))
        return st;
    const jpeg_decompress_struct& info = m_decoder->info;
    setDimensions(info.output_width, info.output_height);
    if (BV_STATUS st = finishHeader(m_decoder->components, UINT8))
        return st;
    // libjpeg's recommended rows per read become the strip height; a value below 1 becomes 1.
    return setStripHeight(static_cast<std::uint32_t>(std::max(info.rec_outbuf_height, 1)));
}

BV_STATUS JpegImageReader::readHeaderTwelveBit()
{
    auto twelve = std::make_unique<TwelveBit>();
    GDALAccess::configureOnce();
    GDALAccess::CallScope scope;
    // GDAL's JPEG driver is registered once per process, by whichever reader gets here first.
    static std::once_flag registered;
    std::call_once(registered, [] { GDALRegister_JPEG(); });

    auto* file = dynamic_cast<BVIOFileStream*>(m_stream);
    // Only a file stream with a known path is opened by name; any other stream is copied into
    // memory first.
    if (file && m_path) {
        twelve->dataset = GDALAccess::openDataset(*m_path, kJpegDriver);
    } else {
        // A stream GDAL cannot name: its bytes go into a memory file.
        if (m_fileSize <= 0 ||
            m_fileSize > kMaxMemoryCopy)
            return jpegFailure("12-bit stream too large");
        twelve->bytes.resize(static_cast<std::size_t>(m_fileSize));
        const bool wasOpen = m_stream->isOpen();
        if (!wasOpen && m_stream->open() != Status::success)
            return LegacyStatus::imageIOError;
        const bool read = m_stream->seek(0, BVIOStreamInf::kSeekStart) == Status::success &&
                          m_stream->readInto(twelve->bytes) == twelve->bytes.size();
        if (!wasOpen)
            (void)m_stream->close();
        if (!read)
            return LegacyStatus::cannotReadFile;
        // The counter makes each memory file name distinct.
        twelve->memoryName = "/vsimem/korvid-jpeg12-" + std::to_string(++g_memoryFileCount) +
                             ".jpg";
        VSILFILE* handle = VSIFileFromMemBuffer(twelve->memoryName.c_str(), twelve->bytes.data(),
                                                static_cast<vsi_l_offset>(twelve->bytes.size()),
                                                FALSE);
        // The name is cleared so the destructor does not unlink a file that was never made.
        if (!handle) {
            twelve->memoryName.clear();
            return jpegFailure("cannot hand the 12-bit stream to GDAL");
        }
        // The handle is only needed to create the file; the file itself remains until VSIUnlink.
        VSIFCloseL(handle);
        const char* const drivers[] = {"JPEG", nullptr};
        // An empty sibling list tells GDAL not to look for side files next to the memory file.
        const char* const noSiblings[] = {nullptr};
        twelve->dataset.reset(GDALOpenEx(twelve->memoryName.c_str(),
                                         GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr,
                                         noSiblings));
    }
    auto* dataset = static_cast<GDALDatasetH>(twelve->dataset.get());
    if (!dataset)
        return jpegFailure("GDAL cannot read the 12-bit stream");
    const int bands = GDALGetRasterCount(dataset);
    const int width = GDALGetRasterXSize(dataset);
    const int height = GDALGetRasterYSize(dataset);
    if (width <= 0 || height <= 0)
        return jpegFailure("GDAL cannot read the 12-bit stream");
    // Every band must come back as unsigned 16-bit, which holds the 12-bit samples; the first band
    // that does not fails the whole header.
    for (int b = 1; b <= bands; ++b)
        if (GDALGetRasterDataType(GDALGetRasterBand(dataset, b)) != GDT_UInt16)
            return jpegFailure("12-bit stream without 16-bit samples");
    twelve->bands = bands;
    setDimensions(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (BV_STATUS st = finishHeader(static_cast<std::uint32_t>(bands), UINT16))
        return st;
    m_twelve = std::move(twelve);
    // Strips of one row.
    return setStripHeight(1);
}

// Turns the component count into pixel properties with one data type for every sample.
BV_STATUS JpegImageReader::finishHeader(std::uint32_t components, BVIDataType type)
{
    const BVIColorSpace space = colorSpaceOf(components);
    if (space == static_cast<BVIColorSpace>(0))
        return LegacyStatus::jpegUnknownColorSpace;
    if (BV_STATUS st =
            setPixelProps(BVIPixel(space, static_cast<std::uint16_t>(components), type)))
        return st;
    // Only full resolution is offered: neither path scales.
    setMagnificationRange(1.0, 1.0);
    return Status::success;
}

BV_STATUS JpegImageReader::beginDecode(const BVIPixel&, const BVIScene&)
{
    // Fails when neither header path left a decoder behind.
    if (!m_decoder && !m_twelve)
        return LegacyStatus::jpegError;
    return Status::success;
}

BV_STATUS JpegImageReader::endDecode()
{
    return Status::success;
}

BV_STATUS JpegImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    const std::int64_t c0 = strip.getUpperLeftCol();
    const std::int64_t r0 = strip.getUpperLeftRow();
    // The strip must lie inside the image, for example columns 10 to 109 of an image 110 wide.
    if (c0 < 0 || r0 < 0 || c0 + buf.getNumCols() > static_cast<std::int64_t>(getWidth()) ||
        r0 + buf.getNumRows() > static_cast<std::int64_t>(getHeight()))
        return Status::sceneOutOfRange;
    const std::uint16_t own = getPixelProps().getNumSamples();
    // Each buffer band must name a source band the image has and share the image's sample type,
    // taken from its first sample.
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const std::int32_t source = buf.getSourceBandIndex(b);
        if (source < 0 || source >= own)
            return Status::bandCountMismatch;
        if (buf.getPixelProps().getSample(b).getDataType() !=
            getPixelProps().getSample(0).getDataType())
            return Status::dataTypeMismatch;
    }
    // An empty buffer succeeds once the checks above have passed.
    if (buf.getNumRows() == 0 || buf.getNumCols() == 0)
        return Status::success;
    return m_eightBit ? decodeEightBit(buf, r0, c0) : decodeTwelveBit(buf, r0, c0);
}

BV_STATUS JpegImageReader::decodeEightBit(BVISceneBuffer& buf, std::int64_t r0, std::int64_t c0)
{
    if (!m_decoder)
        return LegacyStatus::jpegError;
    Decoder& d = *m_decoder;
    if (!d.alive)
        return jpegFailure(d.failure);
    // libjpeg decodes forward only: if the next scanline is 100 and the strip starts at 40, the
    // stream restarts and rows 0 to 39 are decoded again and dropped.
    if (r0 < static_cast<std::int64_t>(d.info.output_scanline)) {
        if (BV_STATUS st = d.restart(m_embedded))
            return st;
    }

    const std::uint32_t batchRows = static_cast<std::uint32_t>(std::max(d.info.rec_outbuf_height, 1));
    const std::size_t rowSamples = static_cast<std::size_t>(d.components) * d.info.output_width;
    d.batch.resize(rowSamples * batchRows);
    // At most 16 row pointers; usable caps each read to that many rows.
    JSAMPROW rows[16];
    const std::uint32_t usable = std::min<std::uint32_t>(batchRows, 16);
    for (std::uint32_t i = 0; i < usable; ++i)
        rows[i] = d.batch.data() + i * rowSamples;

    const std::int64_t r1 = r0 + buf.getNumRows() - 1;
    const std::uint32_t cols = buf.getNumCols();
    // Rows before r0, met after a restart or a gap between strips, are decoded and then skipped.
    while (static_cast<std::int64_t>(d.info.output_scanline) <= r1) {
        const std::int64_t first = d.info.output_scanline;
        // Never asks past the strip's last row: with usable 2, r1 10 and first 10, one row is
        // read.
        const auto wanted =
            static_cast<JDIMENSION>(std::min<std::int64_t>(usable, r1 + 1 - first));
        JDIMENSION got = 0;
        if (!underRecovery(d.error, [&] { got = jpeg_read_scanlines(&d.info, rows, wanted); }))
            return d.fail();
        // This source never suspends, so zero rows from jpeg_read_scanlines is a failure.
        if (got == 0)
            return jpegFailure("no rows decoded");
        for (JDIMENSION i = 0; i < got; ++i) {
            const std::int64_t line = first + i;
            if (line < r0)
                continue;
            JSAMPLE* row = rows[i];
            // Whole rows are inverted in place before any sample is copied out.
            if (d.invert)
                for (std::size_t k = 0; k < rowSamples; ++k)
                    row[k] = static_cast<JSAMPLE>(255 - row[k]);
            const auto r = static_cast<std::uint32_t>(line - r0);
            for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
                const auto band = static_cast<std::size_t>(buf.getSourceBandIndex(b));
                auto* out = static_cast<std::uint8_t*>(buf.getSampleAddress(0, r, b));
                // Samples are interleaved: with 3 components, c0 10 and band 2, the first sample
                // is at index 32 and each next one 3 further.
                const JSAMPLE* in = row + static_cast<std::size_t>(c0) * d.components + band;
                for (std::uint32_t c = 0; c < cols; ++c, in += d.components)
                    out[c] = *in;
            }
        }
    }
    return Status::success;
}

// Reads one row per band with GDALRasterIO into a reused row buffer; GDAL numbers bands from 1,
// hence the added 1.
BV_STATUS JpegImageReader::decodeTwelveBit(BVISceneBuffer& buf, std::int64_t r0, std::int64_t c0)
{
    if (!m_twelve)
        return LegacyStatus::jpegError;
    GDALAccess::CallScope scope;
    auto* dataset = static_cast<GDALDatasetH>(m_twelve->dataset.get());
    const std::uint32_t cols = buf.getNumCols();
    std::vector<std::uint16_t> row(cols);
    for (std::uint32_t r = 0; r < buf.getNumRows(); ++r) {
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            GDALRasterBandH band = GDALGetRasterBand(dataset, buf.getSourceBandIndex(b) + 1);
            if (!band ||
                GDALRasterIO(band, GF_Read, static_cast<int>(c0), static_cast<int>(r0 + r),
                             static_cast<int>(cols), 1, row.data(), static_cast<int>(cols), 1,
                             GDT_UInt16, 0, 0) != CE_None)
                return jpegFailure(CPLGetLastErrorMsg());
            // Copies the row of cols 16-bit samples into the buffer's row for this band.
            std::memcpy(buf.getSampleAddress(0, r, b), row.data(), cols * sizeof(std::uint16_t));
        }
    }
    return Status::success;
}

} // namespace Brevant
