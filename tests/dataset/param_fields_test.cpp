/*
 * Tests the helpers that copy a dataset field's name, type, size and value into a parameter item
 * and a parameter's value back into a field, plus the loader that fills a parameter list from a
 * dataset holding one record per parameter.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/param_fields.h"
#include "encoding/param_list.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

TEST(ParamFields, ItemsTakeFieldsAndFieldsTakeItems) {
    TOxelDataSet dataSet;
    dataSet.FastFields().SetText("Id,3,0\nName,1,12\nBorn,9,0\nNotes,16,0\nGone,5,0\n");
    dataSet.Open();
    dataSet.Append();
    dataSet.FieldByName("Id").SetAsInteger(7);
    dataSet.FieldByName("Name").SetAsString("Ada");
    dataSet.FieldByName("Born").SetAsDateTime(46372);
    dataSet.FieldByName("Notes").SetAsString("long text");
    dataSet.Post();

    TOxelParamList list;
    for (Field* field : dataSet.Fields()) {
        // Each param starts with an unknown type and no name, and AssignParamFromField gives it
        // the field's name, type, size and value.
        AssignParamFromField(list.AddParam(ftUnknown, "", ptInput), *field);
    }
    EXPECT_EQ(list[0].Name(), "Id");
    EXPECT_EQ(list[0].AsInteger(), 7);
    EXPECT_EQ(list[1].DataType(), ftString);
    EXPECT_EQ(list[1].Size(), 12);
    EXPECT_EQ(list[1].AsString(), "Ada");
    EXPECT_EQ(list[2].DataType(), ftDate);
    EXPECT_EQ(list[2].AsDate(), 46372);
    EXPECT_EQ(list[3].DataType(), ftMemo);
    EXPECT_EQ(list[3].StoredValue(), "long text");
    // Gone was never set, so its param is null yet still takes the field's boolean type.
    EXPECT_TRUE(list[4].IsNull());
    EXPECT_EQ(list[4].DataType(), ftBoolean);

    TOxelParamItem named;
    named.SetName("Kept");
    AssignParamFromField(named, dataSet.FieldByName("Id"));
    // A param that already has a name keeps it.
    EXPECT_EQ(named.Name(), "Kept");

    dataSet.Edit();
    list[0].SetAsInteger(8);
    AssignParamToField(list[0], dataSet.FieldByName("Id"));
    // Assigning the null boolean param to the string field Name makes that field null.
    AssignParamToField(list[4], dataSet.FieldByName("Name"));
    dataSet.Post();
    EXPECT_EQ(dataSet.FieldByName("Id").AsInteger(), 8);
    EXPECT_TRUE(dataSet.FieldByName("Name").IsNull());
}

TEST(ParamFields, LoadFromDataSetReadsEveryRecord) {
    TOxelDataSet design;
    design.FastFields().SetText("Name,1,20\nDatatype,3,0\nParamType,3,0\n");
    design.Open();
    design.AppendRecord({Variant("Id"), Variant(3), Variant(1)});
    design.AppendRecord({Variant("Result"), Variant(1), Variant(2)});
    TOxelParamList list;
    list.Add();
    // The item added beforehand is gone afterwards: the list ends with one param per design
    // record, two rather than three.
    LoadParamsFromDataSet(list, design);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].Name(), "Id");
    EXPECT_EQ(list[0].DataType(), ftInteger);
    EXPECT_EQ(list[1].ParamType(), ptOutput);
}

} // namespace
} // namespace oxel
