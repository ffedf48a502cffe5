/*
 * Parses the compact image once in the constructor into three vectors (descriptors, names and raw
 * row bytes), then decodes one stored row at a time into a param list on request. ImageReader
 * bounds every read, so a length field that claims more than remains yields a shorter or empty
 * slice instead of a read past the buffer. The field section ends at 4 + H, clamped to the image
 * size, and the rows begin there. StoreCell picks the setter by the descriptor's compact type; a
 * null cell gets only its mapped field type and the null flag.
 */
#include "encoding/data_list.h"

#include "encoding/compact_value.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"

#include <algorithm>
#include <cstring>

namespace oxel {
namespace {

constexpr double millisecondsPerDay = 86400000.0;
// A cell whose 16-bit length equals this is null and carries no data bytes.
constexpr std::uint16_t nullLength = 0xFFFF;

/// Reads forward through a byte range; what lies past its end reads as zero bytes.
class ImageReader {
public:
    explicit ImageReader(std::string_view bytes) : m_bytes(bytes) {}

    // Take never moves m_position past m_bytes.size(), so this subtraction cannot wrap.
    std::size_t Remaining() const { return m_bytes.size() - m_position; }
    std::int32_t Int32() { return BytesToInt(Take(4), 1); }
    std::uint16_t UInt16() { return static_cast<std::uint16_t>(BytesToInt(Take(2), 1)); }
    /// Up to count bytes, fewer at the end.
    std::string_view Take(std::size_t count) {
        // The count is clipped to Remaining, so Take(4) with 1 byte left returns that 1 byte, and
        // at the end it returns an empty view.
        const std::string_view taken = m_bytes.substr(m_position, std::min(count, Remaining()));
        m_position += taken.size();
        return taken;
    }

private:
    std::string_view m_bytes;
    std::size_t m_position = 0;
};

void StoreCell(TOxelParamItem& item, int compactType, std::string_view data) {
    switch (compactType) {
    case 0:
        break;
    case 1:
        item.SetAsSmallInt(
            static_cast<std::int16_t>(data.empty() ? 0 : static_cast<unsigned char>(data[0])));
        break;
    case 2:
        item.SetAsSmallInt(static_cast<std::int16_t>(BytesToInt(data.substr(0, 2), 1)));
        break;
    case 3:
        item.SetAsInteger(BytesToInt(data, 1));
        break;
    case 4:
        item.SetAsBoolean(!data.empty() && data[0] != '\0');
        break;
    case 5: {
        const auto bits = static_cast<std::uint32_t>(BytesToInt(data, 1));
        float single;
        std::memcpy(&single, &bits, sizeof single);
        item.SetAsFloat(single);
        break;
    }
    case 6: {
        // Copied and zero-padded to 8 bytes, so BytesToFloat always gets a whole double even when
        // the cell is short.
        std::string eight(data.substr(0, 8));
        eight.resize(8, '\0');
        item.SetAsFloat(BytesToFloat(eight));
        break;
    }
    case 7:
        item.SetAsDateTime(BytesToInt(data, 1));
        break;
    case 8:
        // Milliseconds divided by a day's worth give the fraction of a day: 43,200,000 ms is 0.5.
        item.SetAsTime(BytesToInt(data, 1) / millisecondsPerDay);
        break;
    case 9:
        // The day number from the first 4 bytes plus the milliseconds at byte offset 4 as a
        // fraction: day 10 and 21,600,000 ms give 10.25.
        item.SetAsDateTime(BytesToInt(data, 1) + BytesToInt(data, 5) / millisecondsPerDay);
        break;
    case 10:
        // find yields npos when there is no zero byte, and the min with size then keeps the whole
        // cell.
        item.SetAsString(data.substr(0, std::min(data.find('\0'), data.size())));
        break;
    case 11:
        item.SetAsBlob(data);
        break;
    // Type 0 and codes above 11 leave the item as it was added, typed ftUnknown and with no value.
    default:
        break;
    }
}

} // namespace

TOxelDataList::TOxelDataList(const char* data, std::size_t size) {
    if (data == nullptr || size < 12) {
        return;
    }
    const std::string_view image(data, size);
    const std::int32_t sectionLength = BytesToInt(image, 1);
    const std::int32_t fieldCount = BytesToInt(image, 5);
    // A zero or negative H or F leaves the list empty, as a short image does.
    if (sectionLength <= 0 || fieldCount <= 0) {
        return;
    }
    // Example: H = 40 in a 100-byte image ends the field section at 44, so descriptors and names
    // are read from bytes 8 to 43.
    const std::size_t sectionEnd =
        std::min<std::size_t>(size, 4 + static_cast<std::size_t>(sectionLength));

    ImageReader fields(image.substr(8, sectionEnd - std::min<std::size_t>(8, sectionEnd)));
    // Stops early when the section has no room for another whole descriptor, so FieldCount can be
    // less than F.
    for (std::int32_t i = 0; i < fieldCount && fields.Remaining() >= 16; ++i) {
        TOxelFieldDescriptor descriptor;
        std::memcpy(descriptor.bytes.data(), fields.Take(16).data(), 16);
        m_descriptors.push_back(descriptor);
    }
    // One name is read per kept descriptor, so m_names and m_descriptors stay the same length,
    // which FieldName and RowAsParamList rely on.
    for (std::size_t i = 0; i < m_descriptors.size(); ++i) {
        const std::uint16_t nameLength = fields.UInt16();
        m_names.emplace_back(fields.Take(nameLength));
        // Skips the zero byte that ends each name.
        fields.Take(1);
    }

    ImageReader rows(image.substr(sectionEnd));
    const std::int32_t rowCount = rows.Int32();
    // Stops when fewer than 4 bytes remain for a row length, so RowCount can be less than R.
    for (std::int32_t i = 0; i < rowCount && rows.Remaining() >= 4; ++i) {
        const std::int32_t rowLength = rows.Int32();
        // A negative length takes nothing but still keeps an empty row in its place, so later rows
        // keep their indexes.
        m_rows.emplace_back(rows.Take(static_cast<std::size_t>(std::max(rowLength, 0))));
    }
}

const TOxelFieldDescriptor* TOxelDataList::FieldDescriptor(int index) const {
    if (index < 0 || index >= FieldCount()) {
        return nullptr;
    }
    // Points into m_descriptors, which is not changed after construction, so the pointer stays
    // valid as long as the list.
    return &m_descriptors[static_cast<std::size_t>(index)];
}

int TOxelDataList::DescriptorIndex(const TOxelFieldDescriptor* descriptor) const {
    for (int i = 0; i < FieldCount(); ++i) {
        // Compares addresses, not contents, so an equal descriptor copied out of the list is not
        // found.
        if (descriptor == &m_descriptors[static_cast<std::size_t>(i)]) {
            return i;
        }
    }
    return -1;
}

std::string TOxelDataList::FieldName(const TOxelFieldDescriptor* descriptor) const {
    const int index = DescriptorIndex(descriptor);
    return index < 0 ? std::string() : m_names[static_cast<std::size_t>(index)];
}

std::unique_ptr<TOxelParamList> TOxelDataList::RowAsParamList(int index, bool withNames) const {
    if (index < 0 || index >= RowCount() || m_rows[static_cast<std::size_t>(index)].empty()) {
        return nullptr;
    }
    auto list = std::make_unique<TOxelParamList>();
    ImageReader cells(m_rows[static_cast<std::size_t>(index)]);
    // Stops at whichever runs out first, fields or row bytes, so a short row yields fewer items
    // than there are fields.
    for (std::size_t field = 0; field < m_descriptors.size() && cells.Remaining() > 0; ++field) {
        // The first 2 bytes of each cell are skipped unread.
        cells.Take(2);
        const std::uint16_t declared = cells.UInt16();
        const bool isNull = declared == nullLength;
        const std::string_view data = cells.Take(isNull ? 0 : declared);
        // The high bit of a type code is not part of the type.
        const int compactType = m_descriptors[field].CompactType() & 0x7F;

        // Added as ftUnknown; the setter in StoreCell, or SetDataType for a null, then gives the
        // item its type.
        TOxelParamItem& item =
            list->AddParam(ftUnknown, withNames ? m_names[field] : std::string(), ptInput);
        if (isNull) {
            item.SetDataType(CompactTypeToFieldType(compactType));
            item.SetIsNull(true);
        } else {
            StoreCell(item, compactType, data);
        }
    }
    return list;
}

} // namespace oxel
