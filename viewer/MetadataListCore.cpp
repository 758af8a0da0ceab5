#include "viewer/MetadataListCore.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDump.h"
#include "metadata/MetadataRecord.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <span>
#include <string_view>

namespace Brevant::Viewer {

namespace {

unsigned char foldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The order a sorted list box shows: ASCII letters without regard to case,
// folded to lower case so that punctuation such as '_' sorts before letters
// as it does there; names equal but for case fall back to byte order so the
// result is fixed.
bool listBoxLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = foldCase(static_cast<unsigned char>(a[i]));
        const unsigned char cb = foldCase(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

MetadataListCore::MetadataListCore(const BVIMetadataDatabase* database) : m_database(database)
{
    if (!m_database)
        return;
    const std::uint32_t count = m_database->getRecordCount();
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const BVIMetadataRecord* record = nullptr;
        const bool named = m_database->getRecordAt(i, record) == Status::success && record &&
                           record->getTagName()[0] != '\0';
        names.emplace_back(named ? record->getTagName() : kUnknownTagName);
    }

    // Rows remember their record: a name can stand for more than one record
    // (every unnamed one shows "UNKNOWN TAG"), so it is never looked up again.
    m_rowToRecord.resize(count);
    std::iota(m_rowToRecord.begin(), m_rowToRecord.end(), 0U);
    std::stable_sort(m_rowToRecord.begin(), m_rowToRecord.end(),
                     [&names](std::uint32_t a, std::uint32_t b) {
                         return listBoxLess(names[a], names[b]);
                     });
    m_names.reserve(count);
    for (const std::uint32_t index : m_rowToRecord)
        m_names.push_back(names[index]);
}

std::vector<std::string> MetadataListCore::getValueLines(std::int32_t row) const
{
    std::vector<std::string> lines;
    if (!m_database || row < 0 || static_cast<std::size_t>(row) >= m_rowToRecord.size())
        return lines;
    const BVIMetadataRecord* record = nullptr;
    if (m_database->getRecordAt(m_rowToRecord[static_cast<std::size_t>(row)], record) !=
            Status::success ||
        !record)
        return lines;

    const std::unique_ptr<BVIODynamicMemStream> stream = createMemoryStream();
    if (!stream || dumpRecord(*record, *stream, true) != Status::success)
        return lines;

    // Only the written bytes; text after the last line end is not a line.
    const std::span<const std::uint8_t> data = stream->getData();
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', start)) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace Brevant::Viewer
