#pragma once

// Field objects: typed access to one field of a dataset's current record. Each field reads
// and writes its value in its buffer form through the dataset (GetFieldData / SetFieldData):
// | family        | types                                       | buffer form                    |
// |---------------|---------------------------------------------|--------------------------------|
// | StringField   | ftString, ftFixedChar, ftWideString, ftGuid | Size bytes and a zero byte     |
// | IntegerField  | ftSmallint, ftWord / ftInteger, ftAutoInc   | 2 / 4 bytes                    |
// | LargeintField | ftLargeint                                  | 8 bytes                        |
// | BooleanField  | ftBoolean                                   | 2 bytes, 0 False, else True    |
// | FloatField    | ftFloat, ftCurrency, ftBCD                  | 8-byte double                  |
// | DateTimeField | ftDate / ftTime / ftDateTime                | 4-byte day (0001-01-01 is 1) / |
// |               |                                             | 4-byte ms / 8-byte             |
// |               |                                             | day * 86400000 + ms            |
// | BytesField    | ftBytes                                     | Size bytes                     |
// | BlobField     | the blob-field types (field_type_traits.h)  | none: content in blob streams  |
// IntegerField, LargeintField and FloatField share NumericField (alignment and formats).

#include "platform/field_type.h"
#include "platform/variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace oxel {

class DataSet;

enum class FieldKind { Data, Calculated, Lookup, InternalCalc };
/// How a grid lines up the field's text; the ordinals are those of the field-properties stream.
enum class FieldAlignment { Left = 0, Right = 1, Center = 2 };

class Field {
public:
    using FieldEvent = std::function<void(Field&)>;

    Field(TFieldType dataType, std::int32_t size);
    virtual ~Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    DataSet* GetDataSet() const { return m_dataSet; }
    void SetDataSet(DataSet* dataSet) { m_dataSet = dataSet; }
    const std::string& FieldName() const { return m_fieldName; }
    void SetFieldName(std::string name) { m_fieldName = std::move(name); }
    TFieldType DataType() const { return m_dataType; }
    std::int32_t Size() const { return m_size; }
    void SetSize(std::int32_t size) { m_size = size; }
    FieldKind Kind() const { return m_kind; }
    void SetKind(FieldKind kind) { m_kind = kind; }
    bool IsCalculatedOrLookup() const { return m_kind != FieldKind::Data; }
    /// 1-based number of the field definition it is bound to; 0 while unbound or calculated.
    int FieldNo() const { return m_fieldNo; }
    void SetFieldNo(int fieldNo) { m_fieldNo = fieldNo; }
    /// Position in the dataset's field list.
    int Index() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    /// Offset of a calculated field's presence byte in the calculated-field area.
    std::size_t Offset() const { return m_offset; }
    void SetOffset(std::size_t offset) { m_offset = offset; }
    /// Bytes of the field's buffer form.
    virtual std::size_t DataSize() const = 0;
    virtual bool IsBlob() const { return false; }

    const std::string& DisplayLabel() const {
        return m_displayLabel.empty() ? m_fieldName : m_displayLabel;
    }
    void SetDisplayLabel(std::string label) { m_displayLabel = std::move(label); }
    int DisplayWidth() const { return m_displayWidth > 0 ? m_displayWidth : DefaultDisplayWidth(); }
    void SetDisplayWidth(int width) { m_displayWidth = width; }
    bool Required() const { return m_required; }
    void SetRequired(bool required) { m_required = required; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    /// A number the application keeps with the field; the dataset never reads it.
    std::int32_t Tag() const { return m_tag; }
    void SetTag(std::int32_t tag) { m_tag = tag; }
    FieldAlignment Alignment() const { return m_alignment; }
    void SetAlignment(FieldAlignment alignment) { m_alignment = alignment; }

    const std::string& CustomConstraint() const { return m_customConstraint; }
    void SetCustomConstraint(std::string text) { m_customConstraint = std::move(text); }
    const std::string& ImportedConstraint() const { return m_importedConstraint; }
    void SetImportedConstraint(std::string text) { m_importedConstraint = std::move(text); }
    const std::string& ConstraintErrorMessage() const { return m_constraintErrorMessage; }
    void SetConstraintErrorMessage(std::string text) { m_constraintErrorMessage = std::move(text); }
    const std::string& DefaultExpression() const { return m_defaultExpression; }
    void SetDefaultExpression(std::string text) { m_defaultExpression = std::move(text); }

    // Lookup fields: the value of LookupResultField in the LookupDataSet record whose
    // LookupKeyFields equal this dataset's KeyFields.
    DataSet* LookupDataSet() const { return m_lookupDataSet; }
    void SetLookupDataSet(DataSet* dataSet) { m_lookupDataSet = dataSet; }
    std::string KeyFields, LookupKeyFields, LookupResultField;

    FieldEvent OnValidate;
    FieldEvent OnChange;

    /// Copies the value in its buffer form; false (and nothing copied) when null.
    bool GetData(void* buffer) const;
    /// Writes the value from its buffer form; nullptr makes it null.
    void SetData(const void* buffer);
    bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }

    virtual std::string AsString() const = 0;
    virtual void SetAsString(std::string_view text) = 0;
    virtual std::int32_t AsInteger() const;
    virtual void SetAsInteger(std::int32_t value);
    virtual std::int64_t AsLargeInt() const { return AsInteger(); }
    virtual void SetAsLargeInt(std::int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual double AsDateTime() const;
    virtual void SetAsDateTime(double value);
    /// Null, or the value in the variant type of the field's family.
    virtual Variant AsVariant() const = 0;
    /// Null and Empty clear the field; other values convert to the field's type.
    virtual void SetAsVariant(const Variant& value) = 0;
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    /// Field-to-field assignment: the source's value, or null.
    void AssignValue(const Field& source);

    /// Runs OnValidate with the field reading the value about to be written (buffer form).
    void Validate(const void* buffer);
    /// Runs work while the field reads the value about to be written (buffer form; null for
    /// none) instead of the record's.
    void ReadingValueToWrite(const void* buffer, const std::function<void()>& work);
    /// Runs OnChange; the dataset calls it when the field's value changed.
    void Change();

protected:
    virtual int DefaultDisplayWidth() const { return 10; }
    /// Throws EDatabaseError "Cannot access field '<name>' as type <type>".
    [[noreturn]] void AccessError(const char* typeName) const;

private:
    DataSet* m_dataSet = nullptr;
    std::string m_fieldName;
    TFieldType m_dataType;
    std::int32_t m_size;
    FieldKind m_kind = FieldKind::Data;
    int m_fieldNo = 0;
    int m_index = -1;
    std::size_t m_offset = 0;
    std::string m_displayLabel;
    int m_displayWidth = 0;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_visible = true;
    std::int32_t m_tag = 0;
    FieldAlignment m_alignment = FieldAlignment::Left;
    std::string m_customConstraint;
    std::string m_importedConstraint;
    std::string m_constraintErrorMessage;
    std::string m_defaultExpression;
    DataSet* m_lookupDataSet = nullptr;
    const void* m_validating = nullptr;
    bool m_isValidating = false;
};

class StringField : public Field {
public:
    explicit StringField(TFieldType dataType = ftString, std::int32_t size = 20)
        : Field(dataType, size) {}
    std::size_t DataSize() const override { return static_cast<std::size_t>(Size()) + 1; }
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    std::int32_t AsInteger() const override;
    void SetAsInteger(std::int32_t value) override { SetAsString(std::to_string(value)); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    /// The input mask editors apply; the field does not check values against it.
    const std::string& EditMask() const { return m_editMask; }
    void SetEditMask(std::string mask) { m_editMask = std::move(mask); }

protected:
    int DefaultDisplayWidth() const override { return Size(); }

private:
    std::string m_editMask;
};

/// The numeric families (integer, large integer, float): right-aligned, with the formats that
/// grids and editors apply to the value's text.
class NumericField : public Field {
public:
    NumericField(TFieldType dataType, std::int32_t size) : Field(dataType, size) {
        SetAlignment(FieldAlignment::Right);
    }
    const std::string& DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(std::string format) { m_displayFormat = std::move(format); }
    const std::string& EditFormat() const { return m_editFormat; }
    void SetEditFormat(std::string format) { m_editFormat = std::move(format); }

private:
    std::string m_displayFormat;
    std::string m_editFormat;
};

class IntegerField : public NumericField {
public:
    explicit IntegerField(TFieldType dataType = ftInteger) : NumericField(dataType, 0) {}
    std::size_t DataSize() const override;
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    std::int32_t AsInteger() const override;
    void SetAsInteger(std::int32_t value) override;
    void SetAsLargeInt(std::int64_t value) override;
    double AsFloat() const override { return AsInteger(); }
    void SetAsFloat(double value) override;
    bool AsBoolean() const override { return AsInteger() != 0; }
    void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    /// The range editors offer (0 and 0: none); values written are not checked against it.
    std::int32_t MinValue() const { return m_minValue; }
    void SetMinValue(std::int32_t value) { m_minValue = value; }
    std::int32_t MaxValue() const { return m_maxValue; }
    void SetMaxValue(std::int32_t value) { m_maxValue = value; }

private:
    std::int32_t m_minValue = 0;
    std::int32_t m_maxValue = 0;
};

class LargeintField : public NumericField {
public:
    LargeintField() : NumericField(ftLargeint, 0) {}
    std::size_t DataSize() const override { return 8; }
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    std::int32_t AsInteger() const override { return static_cast<std::int32_t>(AsLargeInt()); }
    void SetAsInteger(std::int32_t value) override { SetAsLargeInt(value); }
    std::int64_t AsLargeInt() const override;
    void SetAsLargeInt(std::int64_t value) override;
    double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
    void SetAsFloat(double value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};

class BooleanField : public Field {
public:
    BooleanField() : Field(ftBoolean, 0) {}
    std::size_t DataSize() const override { return 2; }
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    std::int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
    void SetAsInteger(std::int32_t value) override { SetAsBoolean(value != 0); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    /// The texts for True and False, ";"-separated, that grids show; the field's own text
    /// stays "True" / "False".
    const std::string& DisplayValues() const { return m_displayValues; }
    void SetDisplayValues(std::string values) { m_displayValues = std::move(values); }

protected:
    int DefaultDisplayWidth() const override { return 5; }

private:
    std::string m_displayValues;
};

class FloatField : public NumericField {
public:
    explicit FloatField(TFieldType dataType = ftFloat)
        : NumericField(dataType, 0), m_currency(dataType == ftCurrency) {}
    std::size_t DataSize() const override { return 8; }
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    std::int32_t AsInteger() const override;
    void SetAsInteger(std::int32_t value) override { SetAsFloat(value); }
    void SetAsLargeInt(std::int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    /// Shown as money by grids; the stored value is the same double.
    bool Currency() const { return m_currency; }
    void SetCurrency(bool currency) { m_currency = currency; }
    /// Significant digits grids show.
    std::int32_t Precision() const { return m_precision; }
    void SetPrecision(std::int32_t precision) { m_precision = precision; }

private:
    bool m_currency;
    std::int32_t m_precision = 15;
};

class DateTimeField : public Field {
public:
    explicit DateTimeField(TFieldType dataType = ftDateTime) : Field(dataType, 0) {}
    std::size_t DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
    std::string AsString() const override;
    void SetAsString(std::string_view text) override;
    double AsDateTime() const override;
    void SetAsDateTime(double value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    const std::string& DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(std::string format) { m_displayFormat = std::move(format); }
    const std::string& EditMask() const { return m_editMask; }
    void SetEditMask(std::string mask) { m_editMask = std::move(mask); }

private:
    std::string m_displayFormat;
    std::string m_editMask;
};

class BytesField : public Field {
public:
    explicit BytesField(std::int32_t size = 16) : Field(ftBytes, size) {}
    std::size_t DataSize() const override { return static_cast<std::size_t>(Size()); }
    /// The raw bytes.
    std::string AsString() const override;
    void SetAsString(std::string_view bytes) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};

/// Content kept outside the record and read and written through the dataset's blob streams.
class BlobField : public Field {
public:
    explicit BlobField(TFieldType dataType = ftBlob, std::int32_t size = 0)
        : Field(dataType, size) {}
    std::size_t DataSize() const override { return 0; }
    bool IsBlob() const override { return true; }
    std::string AsString() const override;
    void SetAsString(std::string_view bytes) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};

/// A field object for a field type: the family above that holds it.
std::unique_ptr<Field> CreateField(TFieldType dataType, std::int32_t size);

} // namespace oxel
