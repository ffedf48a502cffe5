/*
 * Tests how field properties are copied from field to field, matched across whole datasets, saved
 * to a byte stream and loaded back. A fixture builds six fields, one per family, and sets most
 * properties of the first five away from their defaults; a second dataset built by the same
 * `Build` acts as the target. The helpers `Str`, `Int`, `listBegin` and `listEnd` spell the stream
 * by hand, so the tests can check exact bytes and feed in newer or broken input. Loads that fail
 * must report the byte offset and cause of the error and leave the target untouched.
 */
#include "dataset/custom_data_set.h"
#include "dataset/field_properties.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "tests/support/error_text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

namespace oxel {
namespace {

using test::ErrorCause;
using test::ErrorText;

// Tagged values of the stream.
std::string Str(std::string_view text) {
    // Writes a tag byte, a one-byte length and then the text, so `Str("Tag")` takes 5 bytes; the
    // byte offsets expected below are sums of such sizes.
    return '\x06' + std::string(1, static_cast<char>(text.size())) + std::string(text);
}
std::string Int(std::int8_t value) {
    // Writes a tag byte and one value byte, 2 bytes in all.
    return '\x02' + std::string(1, static_cast<char>(value));
}
const std::string listBegin(1, '\x01');
const std::string listEnd(1, '\x00');

template <typename Family>
Family& Add(TOxelCustomDataSet& dataSet, TFieldType type, const char* name, std::int32_t size = 0) {
    // `Add` needs the field's concrete type to match `Family`; a dynamic_cast to a reference
    // throws std::bad_cast otherwise, so a wrong pairing fails the test at once.
    auto field = CreateField(type, size);
    field->SetFieldName(name);
    return dynamic_cast<Family&>(dataSet.AddField(std::move(field)));
}

std::string Saved(const DataSet& dataSet) {
    // Each call writes to a fresh stream, so the result holds only this dataset's properties.
    MemoryStream stream;
    SaveFieldProperties(dataSet, stream);
    return stream.Bytes();
}

/// One field of each family, every property away from its default.
class FieldProperties : public ::testing::Test {
protected:
    // The Notes field (index 5) keeps all its defaults, so the copy and save tests also cover a
    // field with nothing set.
    void SetUp() override {
        Build(source);
        StringField& name = dynamic_cast<StringField&>(*source.Fields()[0]);
        name.SetDisplayLabel("Full name");
        name.SetDisplayWidth(33);
        name.SetTag(-70000);
        name.SetReadOnly(true);
        name.SetAlignment(FieldAlignment::Center);
        name.SetRequired(true);
        name.SetVisible(false);
        name.SetEditMask(">L<ll");
        IntegerField& count = dynamic_cast<IntegerField&>(*source.Fields()[1]);
        count.SetDisplayFormat("#,##0");
        count.SetEditFormat("0");
        count.SetMinValue(1);
        count.SetMaxValue(99);
        FloatField& price = dynamic_cast<FloatField&>(*source.Fields()[2]);
        price.SetDisplayFormat("0.00");
        price.SetCurrency(true);
        price.SetPrecision(7);
        dynamic_cast<BooleanField&>(*source.Fields()[3]).SetDisplayValues("Yes;No");
        DateTimeField& born = dynamic_cast<DateTimeField&>(*source.Fields()[4]);
        born.SetDisplayFormat("dd.mm.yyyy");
        born.SetEditMask("!99/99/0000");
    }

    // The order of fields matters: tests reach the fields by index, and the source and target
    // built here must line up position by position.
    static void Build(TOxelCustomDataSet& dataSet) {
        Add<StringField>(dataSet, ftString, "Name", 30);
        Add<IntegerField>(dataSet, ftInteger, "Count");
        Add<FloatField>(dataSet, ftFloat, "Price");
        Add<BooleanField>(dataSet, ftBoolean, "Member");
        Add<DateTimeField>(dataSet, ftDate, "Born");
        Add<BlobField>(dataSet, ftMemo, "Notes");
    }

    TOxelDataSet source;
};

// Fields are copied in pairs at the same index; passing false keeps each target field where it is.
TEST_F(FieldProperties, CopyFieldPropertiesCopiesTheCommonOnesAndThoseOfTheSourcesFamily) {
    TOxelDataSet target;
    Build(target);
    for (int i = 0; i < source.FieldCount(); ++i) {
        CopyFieldProperties(*target.Fields()[i], *source.Fields()[i], false);
    }
    // Equal saved bytes show that every saved property came across; the checks after it name
    // single properties from each family.
    EXPECT_EQ(Saved(target), Saved(source));
    const auto& name = dynamic_cast<const StringField&>(*target.Fields()[0]);
    EXPECT_EQ(name.DisplayLabel(), "Full name");
    EXPECT_EQ(name.Tag(), -70000);
    EXPECT_EQ(name.Alignment(), FieldAlignment::Center);
    EXPECT_FALSE(name.Visible());
    EXPECT_EQ(name.EditMask(), ">L<ll");
    const auto& count = dynamic_cast<const IntegerField&>(*target.Fields()[1]);
    EXPECT_EQ(count.MaxValue(), 99);
    EXPECT_EQ(count.EditFormat(), "0");
    const auto& price = dynamic_cast<const FloatField&>(*target.Fields()[2]);
    EXPECT_TRUE(price.Currency());
    EXPECT_EQ(price.Precision(), 7);
    EXPECT_EQ(dynamic_cast<const BooleanField&>(*target.Fields()[3]).DisplayValues(), "Yes;No");
    EXPECT_EQ(dynamic_cast<const DateTimeField&>(*target.Fields()[4]).EditMask(), "!99/99/0000");
}

TEST_F(FieldProperties, CopyFieldPropertiesAcrossFamiliesCopiesWhatBothHave) {
    TOxelDataSet target;
    // The target is created as `ftCurrency`, so `Currency()` is expected to be true without any
    // copy, and an integer source has no such property to overwrite it.
    auto& price = Add<FloatField>(target, ftCurrency, "Price");
    auto& born = Add<DateTimeField>(target, ftDateTime, "Born");
    CopyFieldProperties(price, *source.Fields()[1], false); // integer onto float
    CopyFieldProperties(born, *source.Fields()[0], false);  // string onto date-time
    EXPECT_EQ(price.DisplayFormat(), "#,##0") << "numeric";
    EXPECT_EQ(price.Alignment(), FieldAlignment::Right);
    EXPECT_TRUE(price.Currency()) << "a float property the source lacks stays";
    EXPECT_EQ(born.DisplayLabel(), "Full name");
    // Only the common properties cross from a string field to a date-time field: the label
    // arrives, but the edit mask stays empty.
    EXPECT_EQ(born.EditMask(), "") << "a string's edit mask is not a date-time's";
}

TEST_F(FieldProperties, WithIndexCopiesThePositionInTheFieldList) {
    TOxelDataSet target;
    Build(target);
    Field& notes = *target.Fields()[5];
    // With false the field keeps its index 5; with true it moves to the source's index 1, and
    // Count through Born each shift down one place, as the expected `order` string spells out.
    CopyFieldProperties(notes, *source.Fields()[5], false);
    EXPECT_EQ(notes.Index(), 5);
    CopyFieldProperties(notes, *source.Fields()[1], true);
    EXPECT_EQ(target.Fields()[1], &notes);
    std::string order;
    for (const Field* field : target.Fields()) {
        order += field->FieldName() + std::to_string(field->Index()) + " ";
    }
    EXPECT_EQ(order, "Name0 Notes1 Count2 Price3 Member4 Born5 ");
}

// Fields match by name regardless of case, and only when the type matches too: "count" is a float
// here and the source's Count is an integer, so it gets nothing. A matched field also moves to its
// source's position, and a position past the end is cut back to the last index.
TEST_F(FieldProperties, CopyFieldPropertiesToMatchesFieldsByNameAndType) {
    TOxelDataSet target;
    auto& born = Add<DateTimeField>(target, ftDate, "Born");
    auto& count = Add<FloatField>(target, ftFloat, "count"); // another type
    auto& name = Add<StringField>(target, ftString, "NAME", 30);
    CopyFieldPropertiesTo(source, target);
    EXPECT_EQ(name.DisplayLabel(), "Full name");
    EXPECT_EQ(born.DisplayFormat(), "dd.mm.yyyy");
    EXPECT_EQ(count.DisplayFormat(), "");
    EXPECT_EQ(target.Fields()[2], &born) << "at the source's position 4, clamped";
    EXPECT_EQ(target.Fields()[0], &name);
}

TEST_F(FieldProperties, SaveAndLoadCarryEveryPropertyAndSkipWhatTheReaderDoesNotKnow) {
    MemoryStream stream;
    SaveFieldProperties(source, stream);
    TOxelDataSet target;
    Build(target);
    target.Fields()[0]->SetDisplayLabel("kept");
    // `SaveFieldProperties` left the stream at its end, so loading with false reads no entries;
    // with true the whole stream is read, and saving the target afterwards gives the same bytes.
    LoadFieldProperties(target, stream, false);
    EXPECT_EQ(target.Fields()[0]->DisplayLabel(), "kept") << "read from the end: nothing";
    LoadFieldProperties(target, stream, true);
    EXPECT_EQ(Saved(target), stream.Bytes());

    // A newer writer: a class and properties this reader does not know, a field the dataset
    // lacks; the known property after them still arrives.
    MemoryStream newer(Str("FancyField") + Str("Name") + listBegin + Str("Glow") + Int(1) +
                       listEnd + Str("StringField") + Str("Gone") + listBegin +
                       Str("DisplayLabel") + Str("x") + listEnd + Str("StringField") + Str("name") +
                       listBegin + Str("Colour") + Str("red") + Str("Weight") + Int(-3) +
                       Str("MinValue") + Int(4) + Str("Tag") + Int(5) + listEnd);
    // `FancyField` and the field `Gone` match nothing and are skipped whole. Inside the entry for
    // "name" (matched without regard to case), `Colour`, `Weight` and `MinValue`, which a string
    // field lacks, are stepped over. `Tag` still arrives after them.
    LoadFieldProperties(target, newer, true);
    EXPECT_EQ(target.Fields()[0]->Tag(), 5);
    EXPECT_EQ(target.Fields()[0]->DisplayLabel(), "Full name") << "left out: kept";
}

TEST_F(FieldProperties, TheStreamOfOneFieldIsByteExact) {
    TOxelDataSet flags;
    Add<BooleanField>(flags, ftBoolean, "Flag").SetDisplayValues("Y;N");
    // Every common property is written even at its default value, in a fixed order, followed by
    // the family's own properties.
    EXPECT_EQ(Saved(flags), Str("BooleanField") + Str("Flag") + listBegin + Str("DisplayLabel") +
                                Str("Flag") + Str("DisplayWidth") + Int(5) + Str("Tag") + Int(0) +
                                Str("ReadOnly") + Int(0) + Str("Alignment") + Int(0) +
                                Str("Required") + Int(0) + Str("Visible") + Int(1) +
                                Str("DisplayValues") + Str("Y;N") + listEnd);
}

TEST_F(FieldProperties, HostileBytesAreRefusedWithTheirCauseAndChangeNothing) {
    // A good entry first: it must not be applied when a later one is bad.
    const std::string good =
        Str("StringField") + Str("Name") + listBegin + Str("Tag") + Int(9) + listEnd;
    // `flag` adds 23 bytes: 14 for the class name, 8 for "Member" and 1 for the list start, so the
    // properties of Member start at 51.
    const std::string flag = Str("BooleanField") + Str("Member") + listBegin;
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        std::string cause;
    };
    // For "ends inside a name", 18 bytes of `flag` cover the class name and 4 bytes of "Member",
    // so the failure is reported at 28 + 14 = 42. For "integer for text", 51 plus 15 bytes for
    // "DisplayValues" gives 66. An empty cause means the message comes from the load's own range
    // check rather than from a nested error.
    const std::string at = "Invalid field properties at byte ";
    const Case cases[] = {
        {"ends inside a name", good + flag.substr(0, 18),
         at + "42, reading the field name of a BooleanField entry: Stream read error",
         "Stream read error"},
        {"no end of list", good + flag,
         at + "51, reading the properties of field 'Member': Stream read error",
         "Stream read error"},
        {"length past the end", good + "\x0C\xFF\xFF\xFF\x7F" + "abc",
         at + "28, reading the class name of a field entry: Stream read error",
         "Stream read error"},
        {"negative long length", good + "\x0C\xFF\xFF\xFF\xFF",
         at + "28, reading the class name of a field entry: Stream read error",
         "Stream read error"},
        {"no start of list", good + Str("BooleanField") + Str("Member") + Int(1),
         at + "50, reading the start of the properties of field 'Member': Invalid property value",
         "Invalid property value"},
        {"integer for text", good + flag + Str("DisplayValues") + Int(1) + listEnd,
         at + "66, reading the value of DisplayValues of field 'Member' (text): Invalid property "
              "value",
         "Invalid property value"},
        {"text for an integer", good + flag + Str("Visible") + Str("1") + listEnd,
         at + "60, reading the value of Visible of field 'Member' (an integer): Invalid property "
              "value",
         "Invalid property value"},
        {"out of range", good + flag + Str("Alignment") + Int(7) + listEnd,
         at + "62, reading the value of Alignment of field 'Member' (an integer): 7 is outside 0 "
              "to 2",
         ""},
        {"unknown property with a list", good + flag + Str("Glow") + listBegin + listEnd + listEnd,
         at + "57, reading the value of Glow of field 'Member' (an integer or text): Invalid "
              "property value",
         "Invalid property value"},
        {"unknown tag", good + "\xFF",
         at + "28, reading the class name of a field entry: Invalid "
              "property value",
         "Invalid property value"},
    };
    for (const Case& c : cases) {
        TOxelDataSet target;
        Build(target);
        MemoryStream stream(c.bytes);
        const auto load = [&] {
            LoadFieldProperties(target, stream, true);
        };
        // Each call to `load` replays the same stream object, so the cause is taken from a second
        // run that starts where the first one stopped.
        EXPECT_EQ(ErrorText<EDatabaseError>(load), c.message) << c.name;
        EXPECT_EQ(ErrorCause<EDatabaseError>(load), c.cause) << c.name;
        // Tag stays 0 in every case, so the good entry's Tag 9 was not applied: a load that fails
        // part way applies nothing.
        EXPECT_EQ(target.Fields()[0]->Tag(), 0) << c.name;
    }
}

} // namespace
} // namespace oxel
