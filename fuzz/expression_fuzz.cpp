// An expression text from a user or a stored file, parsed and evaluated for every record of a
// small dataset with a field of every type. The first byte picks the filter options (bit 0
// case-insensitive, bit 1 no partial compare); the rest is the text.
//
// Every record is evaluated four ways: through the field objects and from the stored image,
// each by the optimised and by the plain program; the four must agree, error texts included.

#include "dataset/custom_data_set.h"
#include "dataset/expression_tree_reader.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Builds the dataset that every run evaluates against. It has 21 fields, one per line of the
// FastFields text, and four appended and posted records. The last field name contains a blank.
std::unique_ptr<oxel::TOxelDataSet> MakeDataSet() {
    auto dataSet = std::make_unique<oxel::TOxelDataSet>();
    dataSet->FastFields().SetText("Name,1,12\nSmall,2,0\nDept,3,0\nWord,4,0\nActive,5,0\n"
                                  "Salary,6,0\nCur,7,0\nAmount,8,0\nHired,9,0\nStart,10,0\n"
                                  "Seen,11,0\nRaw,12,4\nVar,13,0\nId,14,0\nBlob,15,0\n"
                                  "Notes,16,0\nFixed,23,3\nWide,24,8\nBig,25,0\nGuid,35,38\n"
                                  "First Name,1,10\n");
    dataSet->Open();
    // Columns follow the order of the field lines. The third row sets only Id, and the fourth
    // holds values such as '%', '%_', "Sm*" and a quote.
    const char* const rows[][21] = {
        {"Smith",
         "-2",
         "20",
         "65535",
         "True",
         "1000.5",
         "2.25",
         "-7",
         "2020-01-05",
         "10:30:15",
         "2020-01-05 06:30:15",
         "ab",
         "xy",
         "1",
         "blob",
         "call back, urgent",
         "abc",
         "wide",
         "5000000000",
         "{00000000-0000-0000-0000-000000000001}",
         "Ann Lee"},
        {"SMYTH",
         "0",
         "10",
         "0",
         "False",
         "-0.5",
         "0",
         "0",
         "1899-12-30",
         "00:00:00",
         "1899-12-29 06:00:00",
         "",
         "",
         "2",
         "",
         "",
         "",
         "",
         "-1",
         "",
         ""},
        {"", "", "", "", "", "", "", "", "", "", "", "", "", "3", "", "", "", "", "", "", ""},
        {"Sm*",
         "32767",
         "-2147483648",
         "7",
         "True",
         "1e300",
         "-3",
         "0.1",
         "9999-12-31",
         "23:59:59",
         "0001-01-01 00:00:01",
         "1234",
         "",
         "4",
         "b",
         "%_",
         "xyz",
         "x'y",
         "0",
         "",
         "%"},
    };
    for (const auto& row : rows) {
        dataSet->Append();
        for (int i = 0; i < 21; ++i) {
            // An empty entry skips SetAsString, so that field is never assigned in the posted
            // record instead of being set to empty text.
            if (row[i][0] != '\0') {
                dataSet->Fields()[static_cast<std::size_t>(i)]->SetAsString(row[i]);
            }
        }
        dataSet->Post();
    }
    return dataSet;
}

// Renders a result as its type number and text, or NULL, and turns an Exception into its message,
// so errors also compare as text across the four evaluations. A null record takes the Evaluate
// path through the field objects.
std::string Describe(oxel::TOxelExpressionTreeReader& reader, const oxel::TOxelDBListItem* record) {
    try {
        const oxel::Variant value = record ? reader.EvaluateRecord(*record) : reader.Evaluate();
        return std::to_string(static_cast<int>(value.Type())) + ":" +
               (value.IsNull() ? std::string("NULL") : value.AsString());
    } catch (const oxel::Exception& error) {
        return std::string("error:") + error.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without the options byte there is nothing to parse.
    if (size == 0) {
        return 0;
    }
    oxel::FilterOptions options;
    options.caseInsensitive = (data[0] & 1) != 0;
    options.noPartialCompare = (data[0] & 2) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto dataSet = MakeDataSet();
    // Both readers get the same text and options. Only the second has optimisation switched off,
    // so their programs can be compared.
    oxel::TOxelExpressionTreeReader optimised(*dataSet, "", oxel::ExpressionKind::Filter, options,
                                              text);
    oxel::TOxelExpressionTreeReader plain(*dataSet, "", oxel::ExpressionKind::Filter, options,
                                          text);
    plain.SetOptimized(false);
    // Only the optimised reader is compiled here. A parse error must report a position from 1 to
    // one past the end of the text, or the run aborts.
    try {
        optimised.Compile();
    } catch (const oxel::EExprParserError& error) {
        if (error.Position() < 1 || error.Position() > text.size() + 1) {
            std::abort();
        }
        return 0;
    }
    // Rendering the tree back to text only has to finish without failing; its result is discarded.
    oxel::ExprToText(*optimised.Tree());
    int index = 0;
    // index advances with the cursor, which pairs each cursor position with the stored record of
    // the same number.
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next(), ++index) {
        const oxel::TOxelDBListItem* record = &dataSet->Store()->Record(index);
        const std::string expected = Describe(optimised, record);
        if (Describe(plain, record) != expected || Describe(optimised, nullptr) != expected ||
            Describe(plain, nullptr) != expected) {
            std::abort();
        }
    }
    return 0;
}
