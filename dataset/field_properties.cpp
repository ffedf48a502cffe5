/*
 * Copies, saves and loads field display and editing properties, driven by one table of property
 * descriptors. Each descriptor pairs a name with a family test, done with dynamic_cast, and with
 * typed getter and setter adapters generated by the Integer and Text templates. Saving writes, for
 * each field of a known class, the class name, the field name and a list of name and value pairs
 * in table order. Loading reads the whole stream into per-field settings before applying any of
 * them, skips unknown classes, fields and properties, and refreshes an active dataset afterwards.
 */
#include "dataset/field_properties.h"

#include "dataset/framework/data_set.h"
#include "dataset/framework/field.h"
#include "dataset/stream_format.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace oxel {
namespace {

using PropertyValue = std::variant<std::int32_t, std::string>;

template <typename Family>
bool Is(const Field& field) {
    if constexpr (std::is_same_v<Family, Field>) {
        return true;
    } else {
        return dynamic_cast<const Family*>(&field) != nullptr;
    }
}

/// One property of a family: how it is read and written and, for integers, the values a
/// stream may give it.
struct FieldProperty {
    std::string_view name;
    bool (*appliesTo)(const Field&);
    PropertyValue (*get)(const Field&);
    void (*set)(Field&, const PropertyValue&);
    // True when the value is a string. min and max are used only for integer properties, and the
    // stream reader checks values against them.
    bool text;
    std::int32_t min;
    std::int32_t max;
};

template <typename Setter>
struct SetterArgument;
template <typename Class, typename Argument>
struct SetterArgument<void (Class::*)(Argument)> {
    using Type = std::remove_cvref_t<Argument>;
};

template <typename Family, auto Get, auto Set>
constexpr FieldProperty Integer(std::string_view name,
                                std::int32_t min = std::numeric_limits<std::int32_t>::min(),
                                std::int32_t max = std::numeric_limits<std::int32_t>::max()) {
    using Argument = typename SetterArgument<decltype(Set)>::Type;
    return {name,
            &Is<Family>,
            [](const Field& field) -> PropertyValue {
                return static_cast<std::int32_t>((static_cast<const Family&>(field).*Get)());
            },
            [](Field& field, const PropertyValue& value) {
                (static_cast<Family&>(field).*
                 Set)(static_cast<Argument>(std::get<std::int32_t>(value)));
            },
            false,
            min,
            max};
}

template <typename Family, auto Get, auto Set>
constexpr FieldProperty Text(std::string_view name) {
    return {name,
            &Is<Family>,
            [](const Field& field) -> PropertyValue {
                return (static_cast<const Family&>(field).*Get)();
            },
            [](Field& field, const PropertyValue& value) {
                (static_cast<Family&>(field).*Set)(std::get<std::string>(value));
            },
            true,
            0,
            0};
}

// Every property, in the order they are copied and written. A name may appear once per
// family it applies to.
const FieldProperty properties[] = {
    Text<Field, &Field::DisplayLabel, &Field::SetDisplayLabel>("DisplayLabel"),
    Integer<Field, &Field::DisplayWidth, &Field::SetDisplayWidth>("DisplayWidth", 0),
    Integer<Field, &Field::Tag, &Field::SetTag>("Tag"),
    Integer<Field, &Field::ReadOnly, &Field::SetReadOnly>("ReadOnly", 0, 1),
    Integer<Field, &Field::Alignment, &Field::SetAlignment>("Alignment", 0, 2),
    Integer<Field, &Field::Required, &Field::SetRequired>("Required", 0, 1),
    Integer<Field, &Field::Visible, &Field::SetVisible>("Visible", 0, 1),
    Text<StringField, &StringField::EditMask, &StringField::SetEditMask>("EditMask"),
    Text<NumericField, &NumericField::DisplayFormat, &NumericField::SetDisplayFormat>(
        "DisplayFormat"),
    Text<NumericField, &NumericField::EditFormat, &NumericField::SetEditFormat>("EditFormat"),
    Integer<IntegerField, &IntegerField::MinValue, &IntegerField::SetMinValue>("MinValue"),
    Integer<IntegerField, &IntegerField::MaxValue, &IntegerField::SetMaxValue>("MaxValue"),
    Integer<FloatField, &FloatField::Currency, &FloatField::SetCurrency>("Currency", 0, 1),
    Integer<FloatField, &FloatField::Precision, &FloatField::SetPrecision>("Precision"),
    Text<BooleanField, &BooleanField::DisplayValues, &BooleanField::SetDisplayValues>(
        "DisplayValues"),
    Text<DateTimeField, &DateTimeField::DisplayFormat, &DateTimeField::SetDisplayFormat>(
        "DisplayFormat"),
    Text<DateTimeField, &DateTimeField::EditMask, &DateTimeField::SetEditMask>("EditMask"),
};

template <typename Family>
std::unique_ptr<Field> Make() {
    return std::make_unique<Family>();
}

/// A field family as the stream names it.
struct FieldClass {
    std::string_view name;
    bool (*is)(const Field&);
    /// A field of the family, standing for the streamed one when properties are looked up.
    std::unique_ptr<Field> (*make)();
};

// ClassOf takes the first row whose test accepts a field. A field that passes two tests is written
// under the earlier row's name.
const FieldClass fieldClasses[] = {
    {"StringField", &Is<StringField>, &Make<StringField>},
    {"IntegerField", &Is<IntegerField>, &Make<IntegerField>},
    {"LargeintField", &Is<LargeintField>, &Make<LargeintField>},
    {"BooleanField", &Is<BooleanField>, &Make<BooleanField>},
    {"FloatField", &Is<FloatField>, &Make<FloatField>},
    {"DateTimeField", &Is<DateTimeField>, &Make<DateTimeField>},
    {"BytesField", &Is<BytesField>, &Make<BytesField>},
    {"BlobField", &Is<BlobField>, &Make<BlobField>},
};

const FieldClass* ClassOf(const Field& field) {
    for (const FieldClass& fieldClass : fieldClasses) {
        if (fieldClass.is(field)) {
            return &fieldClass;
        }
    }
    return nullptr;
}

// Matching is exact, so a class name differing only in case is unknown.
const FieldClass* ClassNamed(std::string_view name) {
    for (const FieldClass& fieldClass : fieldClasses) {
        if (fieldClass.name == name) {
            return &fieldClass;
        }
    }
    return nullptr;
}

/// The property of that name that applies to field's family; nullptr for none.
const FieldProperty* PropertyNamed(std::string_view name, const Field& field) {
    for (const FieldProperty& property : properties) {
        if (property.name == name && property.appliesTo(field)) {
            return &property;
        }
    }
    return nullptr;
}

// ---- reading ----

struct PropertySetting {
    const FieldProperty* property;
    PropertyValue value;
};

/// An entry read for a field of the dataset: what to set on it.
struct FieldSettings {
    Field* field;
    std::vector<PropertySetting> settings;
};

/// A name as error messages show it: at most 64 bytes of it.
std::string Shown(std::string_view name) {
    constexpr std::size_t shown = 64;
    // A 70-byte name shows as its first 64 bytes followed by "...".
    return name.size() <= shown ? std::string(name) : std::string(name.substr(0, shown)) + "...";
}

/// Reads entries, saying in every error what it was reading and where. The names read so far
/// are kept, and a message made of them only when an error comes, so that reading costs no
/// more than the bytes.
class PropertiesReader {
public:
    PropertiesReader(DataSet& dataSet, Stream& stream)
        : m_dataSet(dataSet), m_stream(stream), m_reader(stream) {}

    std::vector<FieldSettings> ReadAll() {
        std::vector<FieldSettings> entries;
        // Entries are read until the position reaches the stream size. An entry cut off partway
        // raises the reader's error, wrapped by Guarded.
        while (m_stream.Position() < m_stream.Size()) {
            ReadEntry(entries);
        }
        return entries;
    }

private:
    enum class Stage { ClassName, FieldName, ListBegin, Properties, PropertyName, Value };

    void ReadEntry(std::vector<FieldSettings>& entries) {
        m_stage = Stage::ClassName;
        m_className = Guarded([&] { return m_reader.ReadString(); });
        const FieldClass* fieldClass = ClassNamed(m_className);
        const std::unique_ptr<Field> streamed = fieldClass ? fieldClass->make() : nullptr;
        m_stage = Stage::FieldName;
        m_fieldName = Guarded([&] { return m_reader.ReadString(); });
        m_stage = Stage::ListBegin;
        Guarded([&] { m_reader.ReadListBegin(); });
        // The entry's properties are read even when the dataset has no such field, which keeps the
        // stream position right. Only entries for an existing field are kept.
        FieldSettings entry{streamed ? m_dataSet.FindField(m_fieldName) : nullptr, {}};
        while (!AtListEnd()) {
            ReadProperty(streamed.get(), entry);
        }
        if (entry.field != nullptr) {
            entries.push_back(std::move(entry));
        }
    }

    bool AtListEnd() {
        m_stage = Stage::Properties;
        return Guarded([&] {
            // The end marker is only consumed when it is present. Otherwise the next bytes are a
            // property name.
            if (!m_reader.EndOfList()) {
                return false;
            }
            m_reader.ReadListEnd();
            return true;
        });
    }

    /// streamed: a field of the entry's family; nullptr for an unknown class.
    void ReadProperty(const Field* streamed, FieldSettings& entry) {
        m_stage = Stage::PropertyName;
        m_propertyName = Guarded([&] { return m_reader.ReadString(); });
        // Unknown classes and properties are read over, so that a newer server's additions
        // do not stop the rest from loading.
        const FieldProperty* property =
            streamed ? PropertyNamed(m_propertyName, *streamed) : nullptr;
        m_stage = Stage::Value;
        if (property == nullptr) {
            SkipValue();
            return;
        }
        // The value is read and range-checked even when it will not be applied. The property must
        // also apply to the dataset's actual field, whose family can differ from the streamed
        // class.
        PropertyValue value = ReadValue(*property);
        if (entry.field != nullptr && property->appliesTo(*entry.field)) {
            entry.settings.push_back({property, std::move(value)});
        }
    }

    PropertyValue ReadValue(const FieldProperty& property) {
        if (property.text) {
            m_valueKind = "text";
            return Guarded([&] { return m_reader.ReadString(); });
        }
        m_valueKind = "an integer";
        const std::int32_t value = Guarded([&] { return m_reader.ReadInteger(); });
        // For example, a ReadOnly of 2 throws "... 2 is outside 0 to 1".
        if (value < property.min || value > property.max) {
            throw EDatabaseError(Message(std::to_string(value) + " is outside " +
                                         std::to_string(property.min) + " to " +
                                         std::to_string(property.max)));
        }
        return value;
    }

    void SkipValue() {
        m_valueKind = "an integer or text";
        // Integer tags are read as integers. Any other tag is read as a string.
        switch (PeekTag()) {
        case ValueTag::Int8:
        case ValueTag::Int16:
        case ValueTag::Int32:
            Guarded([&] { m_reader.ReadInteger(); });
            return;
        default:
            Guarded([&] { m_reader.ReadStringView(); });
        }
    }

    /// The next tag, left unread; a string tag at the end, so that reading it reports the end.
    ValueTag PeekTag() {
        unsigned char tag = 0;
        // At the end of the stream, a string tag is returned, so the following read reports the
        // end through Guarded.
        if (m_stream.Read(&tag, 1) != 1) {
            return ValueTag::String;
        }
        m_stream.Seek(-1, SeekOrigin::Current);
        return static_cast<ValueTag>(tag);
    }

    /// read(), with a read error rewrapped to say what was read where; the reader's text
    /// stays as the cause.
    template <typename Read>
    auto Guarded(Read read) -> decltype(read()) {
        // The start of each read is recorded so that an error message can give the byte it began
        // at.
        m_valueStart = m_stream.Position();
        try {
            return read();
        } catch (const EReadError& error) {
            // Only read errors are rewrapped. The EDatabaseError for an out-of-range value passes
            // through unchanged.
            throw EDatabaseError(Message(error.what()), error.what());
        }
    }

    std::string Message(const std::string& what) const {
        // For example, "Invalid field properties at byte 12, reading the value of Tag of field
        // 'Name' (an integer): ...".
        return "Invalid field properties at byte " + std::to_string(m_valueStart) + ", reading " +
               Reading() + ": " + what;
    }

    std::string Reading() const {
        const std::string field = " of field '" + Shown(m_fieldName) + "'";
        switch (m_stage) {
        case Stage::ClassName:
            return "the class name of a field entry";
        case Stage::FieldName:
            return "the field name of a " + Shown(m_className) + " entry";
        case Stage::ListBegin:
            return "the start of the properties" + field;
        case Stage::Properties:
            return "the properties" + field;
        case Stage::PropertyName:
            return "a property name" + field;
        case Stage::Value:
            break;
        }
        return "the value of " + Shown(m_propertyName) + field + " (" + m_valueKind + ")";
    }

    DataSet& m_dataSet;
    Stream& m_stream;
    TOxelReader m_reader;
    // What is being read, for errors.
    Stage m_stage = Stage::ClassName;
    std::string m_className;
    std::string m_fieldName;
    std::string m_propertyName;
    const char* m_valueKind = "";
    std::int64_t m_valueStart = 0;
};

// ---- writing ----

void WriteValue(TOxelWriter& writer, const PropertyValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        writer.WriteInteger(*number);
    } else {
        writer.WriteString(std::get<std::string>(value));
    }
}

} // namespace

void CopyFieldProperties(Field& target, const Field& source, bool withIndex) {
    for (const FieldProperty& property : properties) {
        // Only properties whose family fits both fields are copied.
        if (property.appliesTo(source) && property.appliesTo(target)) {
            property.set(target, property.get(source));
        }
    }
    // withIndex also moves the target to the source's index, but only when the target belongs to a
    // dataset.
    if (withIndex && target.GetDataSet() != nullptr) {
        target.GetDataSet()->MoveField(target, source.Index());
    }
}

void CopyFieldPropertiesTo(const DataSet& source, DataSet& target) {
    for (const Field* field : source.Fields()) {
        Field* own = target.FindField(field->FieldName());
        // Fields are paired by name and copied only when their data types are equal.
        if (own != nullptr && own->DataType() == field->DataType()) {
            CopyFieldProperties(*own, *field, true);
        }
    }
}

void SaveFieldProperties(const DataSet& dataSet, Stream& stream) {
    TOxelWriter writer(stream);
    for (const Field* field : dataSet.Fields()) {
        const FieldClass* fieldClass = ClassOf(*field);
        // Fields of a family without a stream name are left out of the stream.
        if (fieldClass == nullptr) {
            continue;
        }
        writer.WriteString(fieldClass->name);
        writer.WriteString(field->FieldName());
        writer.WriteListBegin();
        for (const FieldProperty& property : properties) {
            if (property.appliesTo(*field)) {
                writer.WriteString(property.name);
                WriteValue(writer, property.get(*field));
            }
        }
        writer.WriteListEnd();
    }
}

void LoadFieldProperties(DataSet& dataSet, Stream& stream, bool rewind) {
    if (rewind) {
        // Without rewind, reading starts at the stream's current position and runs to its end.
        stream.Seek(0, SeekOrigin::Beginning);
    }
    // Everything is read before anything is set, so that bad bytes change nothing.
    const std::vector<FieldSettings> entries = PropertiesReader(dataSet, stream).ReadAll();
    for (const FieldSettings& entry : entries) {
        for (const PropertySetting& setting : entry.settings) {
            setting.property->set(*entry.field, setting.value);
        }
    }
    // An active dataset is refreshed so that the new settings take effect.
    if (dataSet.Active()) {
        dataSet.Refresh();
    }
}

} // namespace oxel
