#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class TOxelParamList;

/// One 16-byte field descriptor; byte 0 is the field's compact type code.
struct TOxelFieldDescriptor {
    std::array<unsigned char, 16> bytes{};
    int CompactType() const { return bytes[0]; }
};

/// The compact row image that small-device selects return, read row by row into param lists.
///
/// | Offset   | Size   | Content                                                      |
/// |----------|--------|--------------------------------------------------------------|
/// | 0        | 4      | H: bytes of the field section counted from offset 4          |
/// | 4        | 4      | F: field count                                               |
/// | 8        | 16 x F | field descriptors                                            |
/// | 8 + 16F  |        | names: 16-bit length N, N bytes, one 00 byte each            |
/// | 4 + H    | 4      | R: row count                                                 |
/// | 8 + H    |        | rows: 32-bit length S, then cells (2 bytes, 16-bit D, D bytes) |
///
/// The image is outside input: every length is checked against the bytes there, and what a
/// length claims beyond the end of the image is absent.
class TOxelDataList {
public:
    /// An empty list (no fields, no rows) when data is null, size is below 12, or H or F is 0.
    TOxelDataList(const char* data, std::size_t size);
    explicit TOxelDataList(std::string_view image) : TOxelDataList(image.data(), image.size()) {}

    int FieldCount() const { return static_cast<int>(m_descriptors.size()); }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    /// nullptr when index is outside 0..FieldCount-1.
    const TOxelFieldDescriptor* FieldDescriptor(int index) const;
    /// -1 when descriptor is not one of this list's.
    int DescriptorIndex(const TOxelFieldDescriptor* descriptor) const;
    /// "" when descriptor is not one of this list's.
    std::string FieldName(const TOxelFieldDescriptor* descriptor) const;
    /// One item per cell of the row, named after the fields when withNames; nullptr when index
    /// is outside 0..RowCount-1 or the row is empty. The caller owns the list.
    std::unique_ptr<TOxelParamList> RowAsParamList(int index, bool withNames) const;

private:
    std::vector<TOxelFieldDescriptor> m_descriptors;
    std::vector<std::string> m_names;
    std::vector<std::string> m_rows;
};

} // namespace oxel
