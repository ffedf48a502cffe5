#pragma once

#include "platform/field_type.h"
#include "platform/variant.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class MemoryStream;
class Stream;
class StringList;
class TOxelParamList;

enum TOxelParamType : std::uint8_t {
    ptUnknown = 0,
    ptInput = 1,
    ptOutput = 2,
    ptInputOutput = 3,
    ptResult = 4,
};

/// Serialised forms that CreateFromString reads; codes 3 to 5 all mean the compact binary form.
enum TOxelParamListFormat : int {
    plfStandard = 0,
    plfTextLines = 1,
    plfSQLTypeText = 2,
    plfCompactBinary = 3,
    plfCompactText = 6,
};

/// How items become SQL literals in SubstituteParams and BuildDesignSQL.
struct SQLLiteralOptions {
    bool AccessDateDelimiters = false; ///< dates in #...#
    bool USDateFormats = false;        ///< MM/DD/YYYY when no mask is set
    bool QuoteDates = true;            ///< dates in '...' (unless in #...#)
    bool DoubleQuoteStrings = false;   ///< strings in "..." instead of '...'
    std::string DateMask;
    std::string DateTimeMask;
    std::string TimeMask;
};

/// One named, typed value. The value is held as a byte string (the stored value) in a form that
/// depends on DataType:
/// | DataType                                   | stored value                         |
/// |--------------------------------------------|--------------------------------------|
/// | ftString, ftFixedChar, text-like, ftIDispatch | the text (ftIDispatch: decimal)   |
/// | ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint | decimal text                |
/// | ftBoolean                                  | "True" or "False"                    |
/// | ftFloat, ftCurrency, ftDate, ftTime, ftDateTime | 0x05 + 8-byte little-endian double |
/// | ftBlob, ftMemo                             | the raw bytes                        |
/// | ftGuid                                     | 38-character text with braces        |
/// The typed setters clear IsNull and set DataType as named.
class TOxelParamItem {
public:
    explicit TOxelParamItem(TOxelParamList* owner = nullptr) : m_owner(owner) {}

    TOxelParamList* Owner() const { return m_owner; }

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    /// The rename of the collection editor: throws "Error: Duplicate Param Name" when another
    /// item of the list has the name (ignoring case).
    void SetDisplayName(const std::string& name);

    TOxelParamType ParamType() const { return m_paramType; }
    void SetParamType(TOxelParamType type) { m_paramType = type; }
    TFieldType DataType() const { return m_dataType; }
    void SetDataType(TFieldType type) { m_dataType = type; }
    bool IsNull() const { return m_isNull; }
    void SetIsNull(bool isNull) { m_isNull = isNull; }
    std::int32_t Size() const { return m_size; }
    /// Ignored when negative, and for types other than ftString, ftBytes, ftBlob, ftMemo,
    /// ftGraphic and ftGuid.
    void SetSize(std::int32_t size);

    /// The stored value exactly as held and serialised.
    const std::string& StoredValue() const { return m_value; }
    void SetStoredValue(std::string value) { m_value = std::move(value); }
    std::int32_t ValueLength() const { return static_cast<std::int32_t>(m_value.size()); }

    /// "" when null; floats and dates formatted with the process-wide format settings.
    std::string AsString() const;
    /// Stores text as ftString; an empty text makes the item null.
    void SetAsString(std::string_view text);
    /// Converts text by the current DataType. Throws EOxelParamException
    /// "Unable to call SetAsText for <Name>" when the text does not convert.
    void SetAsText(std::string_view text);

    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    /// No null test: the stored value's integer cut to 16 bits.
    std::int16_t AsSmallInt() const;
    void SetAsSmallInt(std::int16_t value);
    std::uint16_t AsWord() const;
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    double AsFloat() const;
    void SetAsFloat(double value);
    /// Date-times are days since 1899-12-30 with the time as the fraction.
    double AsDate() const { return AsFloat(); }
    double AsTime() const { return AsFloat(); }
    double AsDateTime() const { return AsFloat(); }
    void SetAsDate(double value);
    void SetAsTime(double value);
    void SetAsDateTime(double value);
    void SetAsMemo(std::string_view bytes);
    void SetAsBlob(std::string_view bytes);
    /// Null unless the text has the 38 characters of a GUID.
    void SetAsGuid(std::string_view text);
    void SetAsDispatch(std::int32_t reference);

    /// A new stream at position 0 holding the stored value.
    std::unique_ptr<MemoryStream> AsStream() const;
    /// The whole stream becomes the stored value, as ftBlob.
    void LoadFromStream(Stream& stream);
    /// Throws EStreamError when the file cannot be read.
    void LoadFromFile(const std::string& fileName);
    /// Marks the item null; the stored value stays.
    void SetNull() { m_isNull = true; }

    /// Null, or the value in the variant type that DataType reads as.
    Variant Value() const;
    /// Stores value by its variant type; an item that already has a type keeps it.
    void SetValue(const Variant& value);

    /// Copies name, stored value, ParamType, DataType, IsNull and Size.
    void Assign(const TOxelParamItem& source);

    /// The item as an SQL literal, by the owning list's literal options.
    std::string FormatSQLLiteral() const;
    /// Overwrites the value with its type's default (today, now, 0, "", the zero GUID) and
    /// formats that.
    std::string FormatDefaultSQLLiteral();

private:
    TOxelParamList* m_owner;
    std::string m_name;
    std::string m_value;
    TOxelParamType m_paramType = ptUnknown;
    TFieldType m_dataType = ftUnknown;
    bool m_isNull = false;
    std::int32_t m_size = 0;
};

/// Lets a caller write a parameter's SQL text itself: set handled and theResult.
using TSQLCustomParamsEvent = std::function<void(TOxelParamList& sender, TOxelParamItem& item,
                                                 std::string& theResult, bool& handled)>;

/// An ordered list of named, typed values: the payload of coded requests and replies and the
/// parameter store of client datasets.
///
/// Operations that need the dataset engine (an item assigned from or to a field, the list
/// loaded from a dataset's records) are free functions on the dataset side, so that this
/// folder does not depend on it.
///
/// The standard serialised form is a sequence of blocks, each a 4-byte little-endian length and
///   Name 06 DataType 06 ParamType 06 IsNull 06 V 06 <V bytes of stored value>
/// with the numbers as decimal text.
class TOxelParamList {
public:
    TOxelParamList() = default;
    TOxelParamList(const TOxelParamList&) = delete;
    TOxelParamList& operator=(const TOxelParamList&) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    /// Throws EOxelParamException "Index <i> Out of bounds" outside 0..Count-1.
    TOxelParamItem& Items(int index);
    const TOxelParamItem& Items(int index) const;
    TOxelParamItem& operator[](int index) { return Items(index); }
    const TOxelParamItem& operator[](int index) const { return Items(index); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    /// A new item at the end: named "Param<n>", ptInput.
    TOxelParamItem& Add();
    /// Adds an item with the given name and types (no default name is looked for).
    TOxelParamItem& AddParam(TFieldType dataType, std::string name, TOxelParamType paramType);
    /// Adds an item named "FastAdd<index>" holding value.
    TOxelParamItem& AddValue(const Variant& value);
    /// Sets the named item's value, adding the item when there is none.
    void SetParamValue(std::string_view name, const Variant& value);
    /// The first item whose trimmed name equals name ignoring case; nullptr when none.
    TOxelParamItem* FindParam(std::string_view name) const;
    /// Throws EOxelParamException "Parameter Not Found: <name>" when there is none.
    TOxelParamItem& ParamByName(std::string_view name) const;
    void Delete(int index);
    void Clear();

    const SQLLiteralOptions& LiteralOptions() const { return m_options; }
    SQLLiteralOptions& LiteralOptions() { return m_options; }

    std::unique_ptr<TOxelParamList> Clone() const;
    /// Copies AccessDateDelimiters and QuoteDates, then appends a copy of every item.
    void AssignParams(TOxelParamList& dest, bool clearFirst) const;

    /// The standard form; with inputOnly only ptInput and ptInputOutput items.
    std::string SaveToString(bool inputOnly) const;
    /// Reads any serialised form (TOxelParamListFormat, 0 to 6). Never reads past the text: a
    /// declared length beyond the end gives what is there. Throws EOxelParamException
    /// "Too many items in a param list (limit N)" when the text holds more than maxItems.
    static std::unique_ptr<TOxelParamList>
    CreateFromString(std::string_view text, int format,
                     std::size_t maxItems = std::numeric_limits<std::size_t>::max());

    /// The distinct ":name" parameters of SQL text, in order of first appearance. An unclosed
    /// quote is reported through the user interaction; ":a:b" throws EOxelParamException.
    static std::vector<std::string> ExtractSQLParamNames(std::string_view sql);
    /// One ptInput, ftUnknown item per parameter of the joined lines.
    void CreateParamsFromSQL(const StringList& sqlLines);
    /// Items from design lines "Name 06 ParamType 06 DataType 06". Throws EDatabaseError.
    void PrepareFromDesignList(const StringList* lines);

    /// Every line with its parameters replaced by SQL literals (or " IS NULL " for null items,
    /// dropping the "=" before them), each line followed by a blank, joined.
    std::string SubstituteParams(const StringList& sqlLines, const SQLLiteralOptions& options,
                                 const TSQLCustomParamsEvent& handler = nullptr);
    /// Every line with each ":Name" replaced by the item's default literal; empty lines dropped.
    StringList BuildDesignSQL(const StringList& sqlLines, const std::string& dateMask,
                              const std::string& dateTimeMask);

private:
    std::string NewItemName() const;
    TOxelParamItem& AddNamed(std::string name);

    /// A slot for a new item at the end, owned by this list.
    TOxelParamItem& NewSlot();

    // Items live in chunks the list owns, so that a long list read from outside bytes costs
    // an allocation per chunk, not per item; a deleted item's slot is taken by the next Add.
    std::vector<std::unique_ptr<TOxelParamItem[]>> m_chunks;
    std::size_t m_chunkUsed = 0; ///< slots taken in the last chunk
    std::vector<TOxelParamItem*> m_freeSlots;
    std::vector<TOxelParamItem*> m_items; ///< in list order
    SQLLiteralOptions m_options;
};

} // namespace oxel
