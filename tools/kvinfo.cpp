// kvinfo: opens an image the way the viewer does and prints what its stage
// says about it, as text or as one JSON object.

#include "ToolSupport.h"

#include "core/DataType.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "io/CmdLine.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataDump.h"
#include "metadata/MetadataRecord.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Brevant;
using nlohmann::json;

namespace {

// Returns JSON null when the pixel is absent, so the output tells "not set" apart from an empty
// list; joinValues later prints that null as "none". Otherwise it gives one double per sample, in
// sample order.
json pixelValues(const BVIPixel* pixel)
{
    if (!pixel)
        return nullptr;
    json values = json::array();
    for (std::uint16_t i = 0; i < pixel->getNumSamples(); ++i)
        values.push_back(pixel->getSample(i).getValueAsDouble());
    return values;
}

// Reads the untyped array as count values of T, so the caller must pick the T that matches the
// record's data type. Each value goes in as a JSON number, so 8-bit values come out as numbers
// rather than characters.
template <typename T>
void appendNumbers(json& out, const void* data, std::uint64_t count)
{
    const T* values = static_cast<const T*>(data);
    for (std::uint64_t i = 0; i < count; ++i)
        out.push_back(values[i]);
}

// Flattens the array in storage order whatever its shape; describe reports the dimensions
// separately. Null data and data types not listed here give an empty array.
json recordValues(const BVIMetadataRecord& record)
{
    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    // Only the data pointer is used here; the shape outputs are required by the call but ignored.
    const void* data = record.getArrayData(numDims, dims);
    json values = json::array();
    if (!data)
        return values;
    // getElementCount decides how many values are read from data, whatever the shape says.
    const std::uint64_t count = record.getElementCount();
    switch (record.getDataType()) {
    case BVI_METADATA_UINT8: appendNumbers<std::uint8_t>(values, data, count); break;
    case BVI_METADATA_SINT8: appendNumbers<std::int8_t>(values, data, count); break;
    case BVI_METADATA_UINT16: appendNumbers<std::uint16_t>(values, data, count); break;
    case BVI_METADATA_SINT16: appendNumbers<std::int16_t>(values, data, count); break;
    case BVI_METADATA_UINT32: appendNumbers<std::uint32_t>(values, data, count); break;
    case BVI_METADATA_SINT32: appendNumbers<std::int32_t>(values, data, count); break;
    case BVI_METADATA_FLOAT32: appendNumbers<float>(values, data, count); break;
    case BVI_METADATA_FLOAT64: appendNumbers<double>(values, data, count); break;
    case BVI_METADATA_ASCII: {
        const auto* strings = static_cast<const char* const*>(data);
        for (std::uint64_t i = 0; i < count; ++i)
            values.push_back(strings[i] ? strings[i] : "");
        break;
    }
    default: break;
    }
    return values;
}

// Builds the JSON used by both output modes. printText reads "format", "bands", "datatype",
// "colorspace", "dynamicRange", "background" and "noData" back from it, so those keys must stay in
// step with the lookups there.
json describe(const BVIImageStage& stage, const std::string& format)
{
    const BVIPixel& props = stage.getPixelProps();
    const BVIGeoCoord& geo = stage.getGeoCoord();
    json info;
    info["format"] = format;
    info["width"] = stage.getWidth();
    info["height"] = stage.getHeight();
    info["bands"] = props.getNumSamples();
    info["datatype"] = getDataTypeName(props.getCommonDataType());
    info["colorspace"] = getColorSpaceName(props.getColorSpace());
    info["minMag"] = stage.getMinMagnification();
    info["maxMag"] = stage.getMaxMagnification();
    // The dynamic-range pixels come back by reference, so their addresses are never null and these
    // lists are always arrays.
    info["dynamicRange"] = {{"min", pixelValues(&stage.getMinDynamicRange())},
                            {"max", pixelValues(&stage.getMaxDynamicRange())}};
    // Background and no-data are pointers that may be null, which turns into JSON null.
    info["background"] = pixelValues(stage.getBackgroundPixel());
    info["noData"] = pixelValues(stage.getNoDataPixel());
    info["geo"] = {{"ulx", geo.getULX()},   {"uly", geo.getULY()},   {"xres", geo.getXRes()},
                   {"yres", geo.getYRes()}, {"xrot", geo.getXRot()}, {"yrot", geo.getYRot()},
                   {"wkt", geo.hasWKT() ? json(geo.getWKT()) : json(nullptr)}};
    info["geoImplicit"] = stage.isGeoCoordImplicit();

    json metadata = json::array();
    const BVIMetadataDatabase& db = stage.getMetadata();
    // A record that cannot be fetched is skipped, so this array can hold fewer entries than
    // getRecordCount reports.
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* record = nullptr;
        if (db.getRecordAt(i, record) != 0 || !record)
            continue;
        std::uint32_t numDims = 0;
        const std::uint32_t* dims = nullptr;
        // Called again only for the shape. The guard on dims below gives an empty list if no shape
        // pointer comes back, even when numDims is nonzero.
        record->getArrayData(numDims, dims);
        json dimList = json::array();
        for (std::uint32_t d = 0; d < numDims && dims; ++d)
            dimList.push_back(dims[d]);
        // A type without a name is shown as "INVALID". recordValues then falls to its default case
        // and gives an empty list.
        const char* typeName = getMetadataDataTypeName(record->getDataType());
        metadata.push_back({{"name", record->getTagName()},
                            {"type", typeName ? typeName : "INVALID"},
                            {"dims", dimList},
                            {"values", recordValues(*record)}});
    }
    info["metadata"] = metadata;
    return info;
}

// Joins the JSON dumps of the elements with single spaces: [0.0, 255.0] becomes "0.0 255.0". An
// empty array gives an empty string, while null gives "none".
std::string joinValues(const json& values)
{
    if (values.is_null())
        return "none";
    std::string text;
    for (const json& v : values) {
        if (!text.empty())
            text += ' ';
        text += v.dump();
    }
    return text;
}

// Returns 1 only when the memory stream cannot be created or opened. By then the summary lines
// have already been printed, and only the record dump is lost.
int printText(const BVIImageStage& stage, const json& info)
{
    // Size and magnification are read from the stage rather than from info, but they print the
    // same values.
    std::printf("format:      %s\n", info["format"].get<std::string>().c_str());
    std::printf("size:        %u x %u\n", stage.getWidth(), stage.getHeight());
    std::printf("bands:       %u\n", static_cast<unsigned>(info["bands"].get<int>()));
    std::printf("data type:   %s\n", info["datatype"].get<std::string>().c_str());
    std::printf("color space: %s\n", info["colorspace"].get<std::string>().c_str());
    // %.17g prints enough digits for a double to read back exactly.
    std::printf("mag range:   %.17g .. %.17g\n", stage.getMinMagnification(),
                stage.getMaxMagnification());
    std::printf("dyn. range:  %s .. %s\n", joinValues(info["dynamicRange"]["min"]).c_str(),
                joinValues(info["dynamicRange"]["max"]).c_str());
    std::printf("background:  %s\n", joinValues(info["background"]).c_str());
    std::printf("no data:     %s\n", joinValues(info["noData"]).c_str());
    const BVIGeoCoord& geo = stage.getGeoCoord();
    std::printf("geo:         ulx %.17g uly %.17g xres %.17g yres %.17g xrot %.17g yrot %.17g%s\n",
                geo.getULX(), geo.getULY(), geo.getXRes(), geo.getYRes(), geo.getXRot(),
                geo.getYRot(), stage.isGeoCoordImplicit() ? " (implicit)" : "");
    std::printf("wkt:         %s\n", geo.hasWKT() ? geo.getWKT() : "none");

    const BVIMetadataDatabase& db = stage.getMetadata();
    // This count includes any records that fail to fetch below and are not dumped.
    std::printf("metadata:    %u records\n", db.getRecordCount());
    // Records are dumped into memory first and then written to stdout in a single write.
    auto text = createMemoryStream();
    if (!text || text->open() != 0)
        return 1;
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* record = nullptr;
        if (db.getRecordAt(i, record) == 0 && record)
            dumpRecord(*record, *text, false);
    }
    const auto bytes = text->getData();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}

constexpr const char* kUsage =
    "Usage: kvinfo [--json] FILE\n"
    "Opens FILE as the viewer does and prints its format, size, pixel layout, magnification\n"
    "range, dynamic range, background and no-data, georeferencing and metadata records.\n"
    "\n"
    "Options:\n"
    "  --json               print one JSON object instead of text\n";

} // namespace

int main(int argc, char** argv)
{
    // Help and version requests are answered before the status data or the parser is set up.
    Tools::answerHelpOrVersion(argc, argv, "kvinfo", kUsage);
    BVStatusData::initialize();
    BVCmdLine::Hooks hooks;
    // Parser exits are routed through parserExitCode so that a bad argument ends the process with
    // the tools' exit code.
    hooks.exit = [](int code) { std::exit(Tools::parserExitCode(code)); };
    BVCmdLine cmd("kvinfo", "prints what Korvid knows about an image",
                  "Opens FILE as the viewer does and prints its size, pixel layout, dynamic "
                  "range, georeferencing and metadata.",
                  true, hooks);
    // The flag name must match the one tested with isSet further down.
    cmd.addFlag("-json", nullptr, "print one JSON object");
    cmd.addString("input", nullptr, "the image file", true);
    // Sends the bare FILE argument to the "input" option.
    cmd.setExtra("input");
    cmd.parse(argc, argv);

    Tools::StageRef stage;
    Tools::ManagerRef manager;
    std::string format;
    const char* input = cmd.getString("input");
    // A missing input is passed on as an empty path. Any nonzero status is reported and becomes
    // the exit code through reportFailure.
    if (BV_STATUS st = Tools::openStage(input ? input : "", stage, manager, format))
        return Tools::reportFailure("kvinfo", st);
    // A success status that still leaves no stage is treated as failure 1.
    if (!stage)
        return Tools::reportFailure("kvinfo", 1);

    // describe runs in both modes; text mode reuses its JSON for the pixel lists and names.
    const json info = describe(*stage, format);
    if (cmd.isSet("-json")) {
        std::cout << info.dump(2) << '\n';
        return 0;
    }
    return printText(*stage, info);
}
