// A dataset stream from a file or the server, loaded with its structure and then read through
// every field of every record, saved again and reloaded.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oxel::TOxelDataSet dataSet;
    oxel::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        dataSet.LoadFromStreamWithFields(stream);
    } catch (const oxel::Exception&) {
        return 0;
    }
    int records = 0;
    for (dataSet.First(); !dataSet.Eof() && records < 10000; dataSet.Next(), ++records) {
        for (oxel::Field* field : dataSet.Fields()) {
            try {
                field->AsString();
                field->AsVariant();
            } catch (const oxel::Exception&) {
            }
        }
    }
    // What was loaded saves and loads again to the same bytes.
    const std::string saved = oxel::DataSetToString(&dataSet);
    const auto copy = oxel::DataSetFromString(saved);
    if (!saved.empty() && oxel::DataSetToString(copy.get()) != saved) {
        std::abort();
    }
    return 0;
}
