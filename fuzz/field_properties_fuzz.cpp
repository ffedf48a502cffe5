// A field properties stream from the server, loaded onto a dataset with a field of every
// family; what loads saves and loads again to the same bytes. Bad bytes may only end in the
// loader's EDatabaseError.

#include "dataset/custom_data_set.h"
#include "dataset/field_properties.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void AddFields(oxel::TOxelDataSet& dataSet) {
    const struct {
        oxel::TFieldType type;
        const char* name;
    } fields[] = {{oxel::ftString, "Name"},  {oxel::ftInteger, "Count"},
                  {oxel::ftLargeint, "Big"}, {oxel::ftBoolean, "Member"},
                  {oxel::ftFloat, "Price"},  {oxel::ftDateTime, "Born"},
                  {oxel::ftBytes, "Raw"},    {oxel::ftMemo, "Notes"}};
    for (const auto& field : fields) {
        auto made = oxel::CreateField(field.type, 10);
        made->SetFieldName(field.name);
        dataSet.AddField(std::move(made));
    }
}

std::string Saved(const oxel::TOxelDataSet& dataSet) {
    oxel::MemoryStream stream;
    oxel::SaveFieldProperties(dataSet, stream);
    return stream.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oxel::TOxelDataSet dataSet;
    AddFields(dataSet);
    const std::string before = Saved(dataSet);
    oxel::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        oxel::LoadFieldProperties(dataSet, stream, true);
    } catch (const oxel::EDatabaseError&) {
        if (Saved(dataSet) != before) {
            std::abort(); // a refused stream changed a field
        }
        return 0;
    }
    const std::string saved = Saved(dataSet);
    oxel::TOxelDataSet copy;
    AddFields(copy);
    oxel::MemoryStream again(saved);
    oxel::LoadFieldProperties(copy, again, true);
    if (Saved(copy) != saved) {
        std::abort();
    }
    return 0;
}
