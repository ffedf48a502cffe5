/*
 * Field objects turn typed values (integer, float, string, boolean, date-time, variant) into the
 * raw buffer form the owning DataSet stores, and back, through GetData and SetData. Those two
 * forward to the dataset's GetFieldData and SetFieldData. The base class throws an access error
 * from each typed accessor, and each subclass overrides the accessors its buffer form supports,
 * often by delegating to its native one. While ReadingValueToWrite runs, GetData answers from the
 * pending buffer instead of the dataset, so an OnValidate handler reads the value about to be
 * written. CreateField picks the subclass for a field type.
 */
#include "dataset/framework/field.h"

#include "dataset/framework/data_set.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/memory_stream.h"
#include "platform/scope_guard.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace oxel {
namespace {

/// value rounded to the nearest integer of type T; throws EDatabaseError when it does not fit.
template <typename T>
T RoundTo(double value, const Field& field) {
    // nearbyint uses the current rounding mode, by default half to even: 2.5 becomes 2 and 3.5
    // becomes 4.
    const double rounded = std::nearbyint(value);
    // The test is written as a negation so that a NaN, which fails both comparisons, also throws.
    if (!(rounded >= static_cast<double>(std::numeric_limits<T>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<T>::max()))) {
        throw EDatabaseError("Value out of range for field '" + field.FieldName() + "'");
    }
    return static_cast<T>(rounded);
}

template <typename T>
bool Read(const Field& field, T& value) {
    return field.GetData(&value);
}

template <typename T>
void Write(Field& field, const T& value) {
    field.SetData(&value);
}

} // namespace

Field::Field(TFieldType dataType, std::int32_t size) : m_dataType(dataType), m_size(size) {}

bool Field::GetData(void* buffer) const {
    // While validating, the answer comes from the pending buffer: a null pending buffer means the
    // field is about to become null, so it reports no value.
    if (m_isValidating) {
        if (m_validating != nullptr && buffer != nullptr) {
            std::memcpy(buffer, m_validating, DataSize());
        }
        return m_validating != nullptr;
    }
    if (m_dataSet == nullptr) {
        return false;
    }
    // GetFieldData takes a non-const Field, hence the const_cast; an unbound field reads as null
    // here, whereas SetData throws.
    return m_dataSet->GetFieldData(const_cast<Field&>(*this), buffer);
}

void Field::SetData(const void* buffer) {
    if (m_dataSet == nullptr) {
        throw EDatabaseError("Field '" + m_fieldName + "' has no dataset");
    }
    m_dataSet->SetFieldData(*this, buffer);
}

void Field::Validate(const void* buffer) {
    if (OnValidate) {
        // The pending buffer is installed only when a handler exists, so without one Validate does
        // nothing.
        ReadingValueToWrite(buffer, [this] { OnValidate(*this); });
    }
}

void Field::ReadingValueToWrite(const void* buffer, const std::function<void()>& work) {
    // Saves the previous validating state and restores it through ScopeGuard, so nested calls
    // unwind correctly even when work throws.
    const bool wasValidating = m_isValidating;
    const void* previous = m_validating;
    m_isValidating = true;
    m_validating = buffer;
    ScopeGuard done([&] {
        m_isValidating = wasValidating;
        m_validating = previous;
    });
    work();
}

void Field::Change() {
    if (OnChange) {
        OnChange(*this);
    }
}

void Field::AccessError(const char* typeName) const {
    throw EDatabaseError("Cannot access field '" + m_fieldName + "' as type " + typeName);
}

// The base typed accessors all end in AccessError, which always throws, so none returns normally.
std::int32_t Field::AsInteger() const {
    AccessError("Integer");
}
void Field::SetAsInteger(std::int32_t) {
    AccessError("Integer");
}
void Field::SetAsLargeInt(std::int64_t value) {
    // Checks the int32 range before narrowing: 3000000000 throws here instead of wrapping. The
    // virtual SetAsInteger may then apply a narrower check.
    if (value < INT32_MIN || value > INT32_MAX) {
        throw EDatabaseError("Value out of range for field '" + m_fieldName + "'");
    }
    SetAsInteger(static_cast<std::int32_t>(value));
}
double Field::AsFloat() const {
    AccessError("Float");
}
void Field::SetAsFloat(double) {
    AccessError("Float");
}
bool Field::AsBoolean() const {
    AccessError("Boolean");
}
void Field::SetAsBoolean(bool) {
    AccessError("Boolean");
}
double Field::AsDateTime() const {
    AccessError("DateTime");
}
void Field::SetAsDateTime(double) {
    AccessError("DateTime");
}

void Field::AssignValue(const Field& source) {
    // A null source clears the target. Otherwise the copy goes through Variant, so the two field
    // types may differ, for example an IntegerField into a StringField.
    if (source.IsNull()) {
        Clear();
    } else {
        SetAsVariant(source.AsVariant());
    }
}

// ---- strings ----

std::string StringField::AsString() const {
    std::vector<char> buffer(DataSize(), '\0');
    if (!GetData(buffer.data())) {
        return {};
    }
    // strnlen stops at the first zero byte or at the buffer's end, so a value that fills the slot
    // with no terminator still reads whole.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void StringField::SetAsString(std::string_view text) {
    std::vector<char> buffer(DataSize(), '\0');
    // Copies at most Size() bytes into the zeroed buffer, so longer text is cut short: with Size
    // 5, "Hamburg" is stored as "Hambu".
    std::memcpy(buffer.data(), text.data(),
                std::min(text.size(), static_cast<std::size_t>(Size())));
    SetData(buffer.data());
}

std::int32_t StringField::AsInteger() const {
    return StrToInt(AsString());
}
double StringField::AsFloat() const {
    return StrToFloat(AsString());
}
void StringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}

bool StringField::AsBoolean() const {
    // No trimming here, and empty text reads as false, whereas BooleanField::SetAsString trims its
    // input and treats empty text as null.
    const std::string text = UpperCase(AsString());
    if (text == "TRUE" || text == "T" || text == "YES" || text == "Y") {
        return true;
    }
    if (text.empty() || text == "FALSE" || text == "F" || text == "NO" || text == "N") {
        return false;
    }
    throw EDatabaseError("'" + text + "' is not a valid boolean value for field '" + FieldName() +
                         "'");
}

Variant StringField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsString());
}

void StringField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsString(value.AsString());
    }
}

// ---- integers ----

std::size_t IntegerField::DataSize() const {
    // ftSmallint and ftWord take 2 bytes; every other type this class is made for (ftInteger,
    // ftAutoInc) takes 4.
    return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

std::int32_t IntegerField::AsInteger() const {
    if (DataSize() == 2) {
        std::uint16_t bits = 0;
        if (!Read(*this, bits)) {
            return 0;
        }
        // The same 16 bits read as unsigned for ftWord and signed otherwise: 0xFFFF gives 65535 or
        // -1. A null value reads as 0.
        return DataType() == ftWord ? bits : static_cast<std::int16_t>(bits);
    }
    std::int32_t value = 0;
    return Read(*this, value) ? value : 0;
}

void IntegerField::SetAsInteger(std::int32_t value) {
    if (DataSize() == 2) {
        // The range depends on the type. The cast to uint16 keeps the two's-complement bits, so -1
        // for ftSmallint is stored as 0xFFFF and AsInteger reads it back as -1.
        const bool fits =
            DataType() == ftWord ? value >= 0 && value <= 65535 : value >= -32768 && value <= 32767;
        if (!fits) {
            throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" +
                                 FieldName() + "'");
        }
        Write(*this, static_cast<std::uint16_t>(value));
    } else {
        Write(*this, value);
    }
}

void IntegerField::SetAsLargeInt(std::int64_t value) {
    Field::SetAsLargeInt(value);
}

std::string IntegerField::AsString() const {
    return IsNull() ? std::string() : std::to_string(AsInteger());
}

void IntegerField::SetAsString(std::string_view text) {
    if (text.empty()) {
        Clear();
        return;
    }
    // An unparsable text raises EConvertError, not EDatabaseError; the range errors come later
    // from SetAsInteger.
    const auto value = TryStrToInt(text);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    SetAsInteger(*value);
}

void IntegerField::SetAsFloat(double value) {
    // Rounds before the range checks: 2.5 stores 2, and 1e10 throws from RoundTo.
    SetAsInteger(RoundTo<std::int32_t>(value, *this));
}

Variant IntegerField::AsVariant() const {
    if (IsNull()) {
        return Variant::Null();
    }
    switch (DataType()) {
    case ftSmallint:
        return Variant(static_cast<std::int16_t>(AsInteger()));
    case ftWord:
        return Variant(static_cast<std::uint16_t>(AsInteger()));
    default:
        return Variant(AsInteger());
    }
}

void IntegerField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        // The 64-bit value passes through the int32 check in Field::SetAsLargeInt and then the
        // size check in SetAsInteger.
        SetAsLargeInt(value.AsInt64());
    }
}

std::string LargeintField::AsString() const {
    return IsNull() ? std::string() : std::to_string(AsLargeInt());
}

void LargeintField::SetAsString(std::string_view text) {
    if (text.empty()) {
        Clear();
        return;
    }
    // Empty text clears the field; any other text is handed to StrToInt64 without a check here, so
    // its errors reach the caller.
    SetAsLargeInt(StrToInt64(text));
}

std::int64_t LargeintField::AsLargeInt() const {
    std::int64_t value = 0;
    return Read(*this, value) ? value : 0;
}

void LargeintField::SetAsLargeInt(std::int64_t value) {
    Write(*this, value);
}

void LargeintField::SetAsFloat(double value) {
    SetAsLargeInt(RoundTo<std::int64_t>(value, *this));
}

Variant LargeintField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsLargeInt());
}

void LargeintField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsLargeInt(value.AsInt64());
    }
}

// ---- booleans ----

bool BooleanField::AsBoolean() const {
    std::uint16_t bits = 0;
    // Any nonzero bits read as true; a null field reads as false.
    return Read(*this, bits) && bits != 0;
}

void BooleanField::SetAsBoolean(bool value) {
    // True is stored with all 16 bits set and false as zero.
    Write(*this, static_cast<std::uint16_t>(value ? 0xFFFF : 0));
}

std::string BooleanField::AsString() const {
    if (IsNull()) {
        return {};
    }
    return AsBoolean() ? "True" : "False";
}

void BooleanField::SetAsString(std::string_view text) {
    // Input is trimmed and upper-cased before matching, so " yes " is true; the error message
    // quotes the text as given.
    const std::string upper = UpperCase(Trim(text));
    if (upper.empty()) {
        Clear();
    } else if (upper == "TRUE" || upper == "T" || upper == "YES" || upper == "Y") {
        SetAsBoolean(true);
    } else if (upper == "FALSE" || upper == "F" || upper == "NO" || upper == "N") {
        SetAsBoolean(false);
    } else {
        throw EDatabaseError("'" + std::string(text) +
                             "' is not a valid boolean value for field '" + FieldName() + "'");
    }
}

Variant BooleanField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsBoolean());
}

void BooleanField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsBoolean(value.AsBoolean());
    }
}

// ---- floats ----

double FloatField::AsFloat() const {
    double value = 0;
    return Read(*this, value) ? value : 0.0;
}

void FloatField::SetAsFloat(double value) {
    Write(*this, value);
}

std::int32_t FloatField::AsInteger() const {
    // Rounds the stored double and throws when the result is outside the int32 range.
    return RoundTo<std::int32_t>(AsFloat(), *this);
}

std::string FloatField::AsString() const {
    return IsNull() ? std::string() : FloatToStr(AsFloat());
}

void FloatField::SetAsString(std::string_view text) {
    // Text of only whitespace clears the field; the untrimmed text goes to StrToFloat.
    if (Trim(text).empty()) {
        Clear();
    } else {
        SetAsFloat(StrToFloat(text));
    }
}

Variant FloatField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsFloat());
}

void FloatField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsFloat(value.AsDouble());
    }
}

// ---- dates and times ----

double DateTimeField::AsDateTime() const {
    switch (DataType()) {
    case ftDate: {
        std::int32_t day = 0;
        // ftDate stores a day number as int32, turned into a date-time through a TimeStamp whose
        // time part is 0.
        return Read(*this, day) ? TimeStampToDateTime({0, day}) : 0.0;
    }
    case ftTime: {
        std::int32_t milliseconds = 0;
        // ftTime stores an int32 millisecond count, and the result is that count divided by
        // MSecsPerDay.
        return Read(*this, milliseconds) ? milliseconds / MSecsPerDay : 0.0;
    }
    default: {
        // Other date types store the whole timestamp as a double millisecond count from
        // TimeStampToMSecs.
        double milliseconds = 0;
        return Read(*this, milliseconds) ? TimeStampToDateTime(MSecsToTimeStamp(milliseconds))
                                         : 0.0;
    }
    }
}

void DateTimeField::SetAsDateTime(double value) {
    // One conversion, then only the part matching the type is written: ftDate drops the time and
    // ftTime drops the date.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    switch (DataType()) {
    case ftDate:
        Write(*this, stamp.Date);
        break;
    case ftTime:
        Write(*this, stamp.Time);
        break;
    default:
        Write(*this, TimeStampToMSecs(stamp));
        break;
    }
}

std::string DateTimeField::AsString() const {
    if (IsNull()) {
        return {};
    }
    const double value = AsDateTime();
    switch (DataType()) {
    case ftDate:
        return DateToStr(value);
    case ftTime:
        return TimeToStr(value);
    default:
        return FormatDateTime("c", value);
    }
}

void DateTimeField::SetAsString(std::string_view text) {
    if (Trim(text).empty()) {
        Clear();
        return;
    }
    switch (DataType()) {
    case ftDate:
        SetAsDateTime(StrToDate(text));
        break;
    case ftTime:
        SetAsDateTime(StrToTime(text));
        break;
    default:
        SetAsDateTime(StrToDateTime(text));
        break;
    }
}

Variant DateTimeField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant::FromDateTime(AsDateTime());
}

void DateTimeField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else if (value.Type() == VarType::String) {
        SetAsString(value.AsString());
    } else {
        SetAsDateTime(value.AsDouble());
    }
}

// ---- bytes and blobs ----

std::string BytesField::AsString() const {
    std::string bytes(DataSize(), '\0');
    // Returns all DataSize bytes, zero bytes included, with no trimming, unlike StringField.
    return GetData(bytes.data()) ? bytes : std::string();
}

void BytesField::SetAsString(std::string_view bytes) {
    std::string buffer(DataSize(), '\0');
    // Input shorter than DataSize is padded with zeros and longer input is cut at DataSize.
    std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
    SetData(buffer.data());
}

Variant BytesField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsString());
}

void BytesField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsString(value.AsString());
    }
}

std::string BlobField::AsString() const {
    DataSet* dataSet = GetDataSet();
    if (dataSet == nullptr || IsNull()) {
        return {};
    }
    const std::unique_ptr<Stream> stream =
        dataSet->CreateBlobStream(const_cast<BlobField&>(*this), BlobStreamMode::Read);
    // Reads the whole blob from position 0; the stream is released when the function returns.
    std::string content(static_cast<std::size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->ReadBuffer(content.data(), content.size());
    return content;
}

void BlobField::SetAsString(std::string_view bytes) {
    DataSet* dataSet = GetDataSet();
    if (dataSet == nullptr) {
        throw EDatabaseError("Field '" + FieldName() + "' has no dataset");
    }
    // The stream writes the content back into the record when it is released.
    std::unique_ptr<Stream> stream = dataSet->CreateBlobStream(*this, BlobStreamMode::Write);
    // An empty view writes an empty blob rather than a null one; only SetAsVariant with a null or
    // empty variant clears.
    stream->WriteBuffer(bytes.data(), bytes.size());
}

Variant BlobField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsString());
}

void BlobField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetAsString(value.AsString());
    }
}

std::unique_ptr<Field> CreateField(TFieldType dataType, std::int32_t size) {
    // Text-slot types are tested first and blob types second, before the switch; ftGuid always
    // gets GuidSize, ignoring size.
    if (IsTextSlotType(dataType)) {
        return std::make_unique<StringField>(dataType, dataType == ftGuid ? GuidSize : size);
    }
    if (IsBlobFieldType(dataType)) {
        return std::make_unique<BlobField>(dataType, size);
    }
    switch (dataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return std::make_unique<IntegerField>(dataType);
    case ftLargeint:
        return std::make_unique<LargeintField>();
    case ftBoolean:
        return std::make_unique<BooleanField>();
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return std::make_unique<FloatField>(dataType);
    case ftDate:
    case ftTime:
    case ftDateTime:
        return std::make_unique<DateTimeField>(dataType);
    case ftBytes:
        return std::make_unique<BytesField>(size);
    default:
        // Any type not matched above throws, naming the type by its numeric value.
        throw EDatabaseError("Field type " + std::to_string(static_cast<int>(dataType)) +
                             " is not supported");
    }
}

} // namespace oxel
