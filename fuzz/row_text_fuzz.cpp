// A result as a server sends it: field definitions make a dataset's fields, then the row text is
// loaded twice, the second time appending or replacing. A load either adds what it says or
// leaves the dataset byte for byte as it was; the loaded records read back through every field.
//
// Input: one byte of flags (bit 0: the second load replaces), the field-definition text, a zero
// byte, the row text.

#include "clientdata/row_text.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class FuzzDataSet : public oxel::TOxelDataSet {
public:
    /// The rows loaded; -1 when the load was refused, after checking that nothing changed.
    int Load(std::int32_t indicator, std::string_view text) {
        const int before = RecordCount();
        const std::string saved = oxel::DataSetToString(this);
        try {
            const int rows =
                oxel::LoadRowText({*this, [this] { return NewRecordId(); }, {}}, indicator, text);
            if (RecordCount() != (indicator >= 0 ? 0 : before) + rows) {
                std::abort();
            }
            return rows;
        } catch (const oxel::EDatabaseError&) {
            if (oxel::DataSetToString(this) != saved) {
                std::abort();
            }
            return -1;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool replace = (data[0] & 1) != 0;
    const std::size_t split = std::min(input.find('\0'), input.size());
    const std::string_view rows = input.substr(std::min(split + 1, input.size()));

    FuzzDataSet dataSet;
    for (const std::string& line : oxel::FastFieldsFromFieldDefs(input.substr(0, split))) {
        dataSet.FastFields().Add(line);
    }
    try {
        dataSet.Open();
        if (dataSet.FieldCount() > 0) {
            oxel::TOxelIndex& index = dataSet.Indexes().Add();
            index.SetName("First");
            index.SetFields(dataSet.Fields().front()->FieldName());
            index.SetOptions({});
            dataSet.SetIndexName("First");
        }
    } catch (const oxel::Exception&) {
        return 0;
    }
    // Every row costs a record image however short its text: wide records times many rows
    // would only measure the allocator.
    const auto rowMarks = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\x04'));
    if (rowMarks * static_cast<std::size_t>(dataSet.Store()->RecordLength()) > (32u << 20)) {
        return 0;
    }
    if (dataSet.Load(0, rows) < 0) {
        return 0;
    }
    dataSet.Load(replace ? 1 : -1, rows);
    if (oxel::TOxelIndex* index = dataSet.Indexes().Selected(); index && !index->Verify().empty()) {
        std::abort();
    }
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        for (oxel::Field* field : dataSet.Fields()) {
            try {
                field->AsString();
                field->AsVariant();
            } catch (const oxel::Exception&) {
            }
        }
    }
    return 0;
}
