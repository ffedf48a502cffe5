// Outside bytes read as a compact row image: every field and every row, with and without names.

#include "encoding/data_list.h"
#include "encoding/param_list.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const oxel::TOxelDataList list(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < list.FieldCount(); ++i) {
        const oxel::TOxelFieldDescriptor* descriptor = list.FieldDescriptor(i);
        // Each field's descriptor must lead back to the same field.
        if (descriptor == nullptr || list.DescriptorIndex(descriptor) != i) {
            std::abort();
        }
        list.FieldName(descriptor);
    }
    for (int i = 0; i < list.RowCount(); ++i) {
        for (bool withNames : {true, false}) {
            const auto row = list.RowAsParamList(i, withNames);
            if (row == nullptr) {
                continue;
            }
            // A row never has more cells than the image has fields.
            if (row->Count() > list.FieldCount()) {
                std::abort();
            }
            for (const auto& item : *row) {
                item->AsString();
            }
        }
    }
    return 0;
}
