/*
 * Implements the parameter item and list. Each item keeps its value as one byte string whose form
 * depends on DataType: typed setters write that form, and getters decode it. The list holds raw
 * pointers to items that live in chunks it owns, and deleted slots are reused. The list also
 * writes the length-prefixed standard form and pulls ":name" parameters out of SQL text. It
 * replaces them with SQL literals that FormatSQLLiteral builds from the owning list's
 * SQLLiteralOptions, which SubstituteParams and BuildDesignSQL set before formatting.
 */
#include "encoding/param_list.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"
#include "platform/user_interaction.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace oxel {
namespace {

// What a null ftGuid item reads as in AsString, and the value FormatDefaultSQLLiteral gives GUID
// items.
constexpr std::string_view zeroGuid = "{00000000-0000-0000-0000-000000000000}";
// Separates the header fields in SaveToString blocks and in design lines.
constexpr char headerSeparator = '\x06';

// The only types whose Size SetSize will change.
bool IsSizedType(TFieldType type) {
    switch (type) {
    case ftString:
    case ftBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// For example, Enclosed("ab", '#') gives "#ab#".
std::string Enclosed(std::string_view text, char quote) {
    std::string result(1, quote);
    result.append(text);
    result += quote;
    return result;
}

// Escapes a quote character for a quoted literal: "it's" with '\'' gives "it''s".
std::string DoubledChar(std::string_view text, char c) {
    std::string result;
    for (char ch : text) {
        result += ch;
        if (ch == c) {
            result += ch;
        }
    }
    return result;
}

} // namespace

// ---- item ----

void TOxelParamItem::SetDisplayName(const std::string& name) {
    // The comparison ignores case, so a rename that differs only in case returns here and leaves
    // the old spelling.
    if (SameText(name, m_name)) {
        return;
    }
    // An item with no owner takes any name without a duplicate check.
    if (m_owner != nullptr) {
        for (const auto& item : *m_owner) {
            // The item itself is skipped so that its current name never counts as a clash.
            if (item != this && SameText(item->Name(), name)) {
                throw EOxelParamException("Error: Duplicate Param Name");
            }
        }
    }
    m_name = name;
}

void TOxelParamItem::SetSize(std::int32_t size) {
    if (size >= 0 && IsSizedType(m_dataType)) {
        m_size = size;
    }
}

std::string TOxelParamItem::AsString() const {
    // A null GUID item gives the zero GUID text; every other null item gives "".
    if (m_isNull) {
        return m_dataType == ftGuid ? std::string(zeroGuid) : std::string();
    }
    switch (m_dataType) {
    case ftFloat:
    case ftCurrency:
        // Float-like values are held as encoded bytes and must be decoded before formatting; the
        // default branch returns the stored text or bytes unchanged.
        return FloatToStr(AsFloat());
    case ftDate:
        return DateToStr(AsDate());
    case ftTime:
        return TimeToStr(AsTime());
    case ftDateTime:
        // Date and time parts both come from the same stored double.
        return DateToStr(AsDateTime()) + " " + TimeToStr(AsDateTime());
    default:
        return m_value;
    }
}

void TOxelParamItem::SetAsString(std::string_view text) {
    m_value.assign(text);
    m_dataType = ftString;
    // An empty text makes the item null, but SetAsText clears that flag again afterwards.
    m_isNull = text.empty();
}

void TOxelParamItem::SetAsText(std::string_view text) {
    // An untyped item takes text as a string.
    if (m_dataType == ftUnknown) {
        m_dataType = ftString;
    }
    try {
        switch (m_dataType) {
        case ftString:
            SetAsString(text);
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            // SetAsInteger retags the item as ftInteger, so ftSmallint, ftWord and ftAutoInc items
            // come out as ftInteger.
            SetAsInteger(StrToIntSafe(text));
            break;
        case ftLargeint:
            // 64-bit values would not survive the 32-bit reading.
            SetAsLargeInt(StrToInt64Safe(text));
            break;
        case ftBoolean:
            // Only "true" in any case, after trimming, gives true; any other text gives false.
            SetAsBoolean(UpperCase(Trim(text)) == "TRUE");
            break;
        case ftFloat:
        case ftCurrency:
            SetAsFloat(TextToFloat(text));
            break;
        case ftDate:
            // Empty date text leaves the stored value as it was; the null flag is still cleared
            // below.
            if (!text.empty()) {
                SetAsDate(StrToDate(text));
            }
            break;
        case ftTime:
            if (!text.empty()) {
                SetAsTime(StrToTime(text));
            }
            break;
        case ftDateTime:
            if (!text.empty()) {
                SetAsDateTime(StrToDateTime(text));
            }
            break;
        case ftBlob:
            SetAsBlob(text);
            break;
        case ftMemo:
            SetAsMemo(text);
            break;
        // Types not listed store nothing, but the item still becomes non-null.
        default:
            break;
        }
    } catch (const Exception& error) {
        // Only Exception-derived failures are wrapped; the original message goes along as the
        // second argument.
        throw EOxelParamException("Unable to call SetAsText for " + m_name, error.what());
    }
    // Runs after every branch that did not throw, so SetAsText("") on a string item leaves it
    // non-null with an empty value.
    m_isNull = false;
}

std::int32_t TOxelParamItem::AsInteger() const {
    // A null item reads as 0.
    return m_isNull ? 0 : StrToIntSafe(m_value);
}

void TOxelParamItem::SetAsInteger(std::int32_t value) {
    m_value = std::to_string(value);
    m_dataType = ftInteger;
    m_isNull = false;
}

std::int16_t TOxelParamItem::AsSmallInt() const {
    // There is no null check here, and the value is cut to 16 bits: stored "70000" reads as 4464.
    return static_cast<std::int16_t>(StrToIntSafe(m_value));
}

void TOxelParamItem::SetAsSmallInt(std::int16_t value) {
    m_value = std::to_string(value);
    m_dataType = ftSmallint;
    m_isNull = false;
}

std::uint16_t TOxelParamItem::AsWord() const {
    // The value goes through the 16-bit cut and back: stored "65535" gives -1, then 65535 again.
    return m_isNull ? 0 : static_cast<std::uint16_t>(AsSmallInt());
}

std::int64_t TOxelParamItem::AsLargeInt() const {
    return m_isNull ? 0 : StrToInt64Safe(m_value);
}

void TOxelParamItem::SetAsLargeInt(std::int64_t value) {
    m_value = std::to_string(value);
    m_dataType = ftLargeint;
    m_isNull = false;
}

bool TOxelParamItem::AsBoolean() const {
    // There is no null test; the result depends only on whether the stored text is "True",
    // ignoring case.
    return SameText(m_value, "True");
}

void TOxelParamItem::SetAsBoolean(bool value) {
    m_value = value ? "True" : "False";
    m_dataType = ftBoolean;
    m_isNull = false;
}

double TOxelParamItem::AsFloat() const {
    // Decodes the byte form written by FloatToBytes.
    return m_isNull ? 0.0 : BytesToFloat(m_value);
}

void TOxelParamItem::SetAsFloat(double value) {
    m_value = FloatToBytes(value);
    m_dataType = ftFloat;
    m_isNull = false;
}

void TOxelParamItem::SetAsDate(double value) {
    // The date setters store the double through SetAsFloat and then retag the type.
    SetAsFloat(value);
    m_dataType = ftDate;
}

void TOxelParamItem::SetAsTime(double value) {
    SetAsFloat(value);
    m_dataType = ftTime;
}

void TOxelParamItem::SetAsDateTime(double value) {
    SetAsFloat(value);
    m_dataType = ftDateTime;
}

void TOxelParamItem::SetAsMemo(std::string_view bytes) {
    m_value.assign(bytes);
    m_dataType = ftMemo;
    m_isNull = false;
}

void TOxelParamItem::SetAsBlob(std::string_view bytes) {
    m_value.assign(bytes);
    m_dataType = ftBlob;
    m_isNull = false;
}

void TOxelParamItem::SetAsGuid(std::string_view text) {
    m_value.assign(text);
    m_dataType = ftGuid;
    // The text is stored even when its length is wrong; only the null flag shows that.
    m_isNull = text.size() != static_cast<std::size_t>(GuidSize);
}

void TOxelParamItem::SetAsDispatch(std::int32_t reference) {
    // The reference is stored as decimal text, like an integer, and then retagged.
    SetAsInteger(reference);
    m_dataType = ftIDispatch;
}

std::unique_ptr<MemoryStream> TOxelParamItem::AsStream() const {
    return StringToMemoryStream(m_value);
}

void TOxelParamItem::LoadFromStream(Stream& stream) {
    SetAsBlob(StreamToString(&stream));
}

void TOxelParamItem::LoadFromFile(const std::string& fileName) {
    // The whole file is read into memory and then copied into the item as ftBlob.
    MemoryStream file;
    file.LoadFromFile(fileName);
    LoadFromStream(file);
}

Variant TOxelParamItem::Value() const {
    // A null item gives a null variant whatever its type.
    if (m_isNull) {
        return Variant::Null();
    }
    switch (m_dataType) {
    case ftString:
    case ftBlob:
    case ftMemo:
        // Blob and memo bytes come back as a string variant.
        return Variant(AsString());
    case ftSmallint:
        return Variant(AsSmallInt());
    case ftWord:
        return Variant(AsWord());
    case ftInteger:
    case ftIDispatch:
        return Variant(AsInteger());
    case ftBoolean:
        return Variant(AsBoolean());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return Variant(AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Variant::FromDateTime(AsDateTime());
    case ftLargeint:
        return Variant(AsLargeInt());
    // Any other type, including a non-null ftGuid or ftUnknown item, gives a null variant.
    default:
        return Variant::Null();
    }
}

void TOxelParamItem::SetValue(const Variant& value) {
    // The setters below overwrite DataType, so the old type is saved here and put back at the end;
    // the stored value keeps the form of the setter that ran.
    const TFieldType remembered = m_dataType;
    m_isNull = false;
    switch (value.Type()) {
    // The stored value stays; only the flag changes.
    case VarType::Null:
        m_isNull = true;
        break;
    case VarType::SmallInt:
    case VarType::Word:
        // Word values above 32767 wrap: 40000 is stored as -25536, and AsWord reads 40000 again.
        SetAsSmallInt(static_cast<std::int16_t>(value.AsInteger()));
        break;
    case VarType::Integer:
        SetAsInteger(value.AsInteger());
        break;
    case VarType::Int64:
        SetAsLargeInt(value.AsInt64());
        break;
    case VarType::Double:
        SetAsFloat(value.AsDouble());
        break;
    case VarType::DateTime:
        SetAsDateTime(value.AsDouble());
        break;
    case VarType::String:
        SetAsString(value.AsString());
        break;
    case VarType::Boolean:
        SetAsBoolean(value.AsBoolean());
        break;
    // This has an effect only on an untyped item; a typed item gets its type back below and just
    // becomes null.
    case VarType::Empty:
        m_dataType = ftUnknown;
        m_isNull = true;
        break;
    }
    // Only an item of type ftUnknown takes the variant's type.
    if (remembered != ftUnknown) {
        m_dataType = remembered;
    }
}

// The owner is not copied, so the item stays in its own list.
void TOxelParamItem::Assign(const TOxelParamItem& source) {
    m_name = source.m_name;
    m_value = source.m_value;
    m_paramType = source.m_paramType;
    m_dataType = source.m_dataType;
    m_isNull = source.m_isNull;
    m_size = source.m_size;
}

std::string TOxelParamItem::FormatSQLLiteral() const {
    // Used when the item has no owner list.
    static const SQLLiteralOptions defaults;
    const SQLLiteralOptions& options = m_owner ? m_owner->LiteralOptions() : defaults;
    std::string text = AsString();
    // Single quotes are doubled in both quoting styles; in double-quote mode double quotes are
    // doubled too. For example, O'Neil becomes 'O''Neil'.
    if (IsTextType(m_dataType)) {
        text = DoubledChar(text, '\'');
        return options.DoubleQuoteStrings ? Enclosed(DoubledChar(text, '"'), '"')
                                          : Enclosed(text, '\'');
    }
    // Numbers, booleans and other non-date types are returned unquoted as AsString gives them, for
    // example True.
    if (m_dataType != ftDate && m_dataType != ftTime && m_dataType != ftDateTime) {
        return text;
    }
    const std::string& mask = m_dataType == ftDate   ? options.DateMask
                              : m_dataType == ftTime ? options.TimeMask
                                                     : options.DateTimeMask;
    // A mask wins over US formats. ftTime has no US form, so without a mask it keeps AsString's
    // text.
    if (!mask.empty()) {
        text = FormatDateTime(mask, AsDateTime());
    } else if (options.USDateFormats && m_dataType != ftTime) {
        text = FormatDateTime(m_dataType == ftDate ? "MM/DD/YYYY" : "MM/DD/YYYY hh:mm:ss",
                              AsDateTime());
    }
    // The # delimiters take precedence over QuoteDates.
    if (options.AccessDateDelimiters) {
        return Enclosed(text, '#');
    }
    return options.QuoteDates ? Enclosed(text, '\'') : text;
}

std::string TOxelParamItem::FormatDefaultSQLLiteral() {
    // This changes the item itself. Any type not listed, including ftTime and ftBoolean, becomes
    // ftInteger 0 and formats as 0.
    switch (m_dataType) {
    case ftString:
        SetAsString("");
        break;
    case ftDate:
        SetAsDate(Date());
        break;
    case ftDateTime:
        SetAsDateTime(Now());
        break;
    case ftLargeint:
        SetAsLargeInt(0);
        break;
    case ftGuid:
        SetAsGuid(zeroGuid);
        break;
    default:
        SetAsInteger(0);
        break;
    }
    return FormatSQLLiteral();
}

// ---- list ----

TOxelParamItem& TOxelParamList::Items(int index) {
    // Uses the const overload so that both share one bounds check.
    return const_cast<TOxelParamItem&>(std::as_const(*this).Items(index));
}

const TOxelParamItem& TOxelParamList::Items(int index) const {
    if (index < 0 || index >= Count()) {
        throw EOxelParamException("Index " + std::to_string(index) + " Out of bounds");
    }
    return *m_items[static_cast<std::size_t>(index)];
}

std::string TOxelParamList::NewItemName() const {
    // The count already includes the item being named.
    for (int number = Count() + 1;; ++number) {
        std::string name = "Param" + std::to_string(number);
        const bool taken = std::any_of(m_items.begin(), m_items.end(), [&](const auto& item) {
            // Names are compared ignoring case.
            return SameText(item->Name(), name);
        });
        if (!taken) {
            return name;
        }
    }
}

TOxelParamItem& TOxelParamList::Add() {
    return AddNamed(NewItemName());
}

TOxelParamItem& TOxelParamList::NewSlot() {
    TOxelParamItem* slot = nullptr;
    // Deleted slots are reused first, the most recently freed one first.
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        // Chunks double from 8 items up to 1024.
        const auto chunkSize = [](std::size_t index) {
            // Chunk 0 holds 8 slots, chunk 1 holds 16, and every chunk from index 7 on holds 1024.
            return std::size_t{8} << std::min<std::size_t>(index, 7);
        };
        // A new chunk is added only when the last one is full.
        if (m_chunks.empty() || m_chunkUsed == chunkSize(m_chunks.size() - 1)) {
            m_chunks.push_back(std::make_unique<TOxelParamItem[]>(chunkSize(m_chunks.size())));
            m_chunkUsed = 0;
        }
        // Chunks never move or resize, so pointers in m_items and m_freeSlots stay valid until
        // Clear.
        slot = &m_chunks.back()[m_chunkUsed++];
    }
    *slot = TOxelParamItem(this);
    m_items.push_back(slot);
    return *slot;
}

TOxelParamItem& TOxelParamList::AddNamed(std::string name) {
    TOxelParamItem& item = NewSlot();
    // SetName does no duplicate check, unlike SetDisplayName.
    item.SetName(std::move(name));
    item.SetParamType(ptInput);
    return item;
}

TOxelParamItem& TOxelParamList::AddParam(TFieldType dataType, std::string name,
                                         TOxelParamType paramType) {
    // The name is given: no need to look for a free default one.
    TOxelParamItem& item = AddNamed(std::move(name));
    item.SetDataType(dataType);
    item.SetParamType(paramType);
    return item;
}

TOxelParamItem& TOxelParamList::AddValue(const Variant& value) {
    TOxelParamItem& item = Add();
    // Add gives a default name first; Count() - 1 is the new item's index, so the first item is
    // FastAdd0.
    item.SetName("FastAdd" + std::to_string(Count() - 1));
    // The fresh item has type ftUnknown, so it takes the variant's type.
    item.SetValue(value);
    item.SetParamType(ptInput);
    return item;
}

void TOxelParamList::SetParamValue(std::string_view name, const Variant& value) {
    // An existing typed item keeps its type, as SetValue does for any typed item.
    if (TOxelParamItem* item = FindParam(name)) {
        item->SetValue(value);
        return;
    }
    TOxelParamItem& item = Add();
    item.SetName(std::string(name));
    item.SetValue(value);
    item.SetParamType(ptInput);
}

TOxelParamItem* TOxelParamList::FindParam(std::string_view name) const {
    for (const auto& item : m_items) {
        // Only the item's name is trimmed, not the name searched for.
        if (SameText(Trim(item->Name()), name)) {
            return item;
        }
    }
    return nullptr;
}

TOxelParamItem& TOxelParamList::ParamByName(std::string_view name) const {
    if (TOxelParamItem* item = FindParam(name)) {
        return *item;
    }
    throw EOxelParamException("Parameter Not Found: " + std::string(name));
}

void TOxelParamList::Delete(int index) {
    // Throws before anything changes if the index is bad.
    TOxelParamItem& item = Items(index);
    item = TOxelParamItem(); // its value's memory goes now, not with the list
    m_freeSlots.push_back(&item);
    // Only the pointer vector shifts; other items keep their addresses, so references to them stay
    // valid.
    m_items.erase(m_items.begin() + index);
}

void TOxelParamList::Clear() {
    // Frees every chunk, so every reference obtained from this list is invalid afterwards.
    m_items.clear();
    m_freeSlots.clear();
    m_chunks.clear();
    m_chunkUsed = 0;
}

std::unique_ptr<TOxelParamList> TOxelParamList::Clone() const {
    auto copy = std::make_unique<TOxelParamList>();
    AssignParams(*copy, false);
    return copy;
}

void TOxelParamList::AssignParams(TOxelParamList& dest, bool clearFirst) const {
    // Only these two options are copied; the masks, USDateFormats and DoubleQuoteStrings stay as
    // they are in dest.
    dest.m_options.AccessDateDelimiters = m_options.AccessDateDelimiters;
    dest.m_options.QuoteDates = m_options.QuoteDates;
    if (clearFirst) {
        // If dest is this list, clearing happens before the count below is taken, so nothing is
        // copied.
        dest.Clear();
    }
    // Index loop: dest may be this list, which grows while it is copied.
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        // Assign replaces the default name that Add gave, while the owner stays dest.
        dest.Add().Assign(*m_items[static_cast<std::size_t>(i)]);
    }
}

std::string TOxelParamList::SaveToString(bool inputOnly) const {
    std::string text;
    std::size_t size = 0;
    for (const auto& item : m_items) {
        // An upper estimate: the 4-byte length, the name, 5 separators, up to 16 digits and the
        // value; skipped items are counted too.
        size += 4 + item->Name().size() + 5 + 16 + item->StoredValue().size();
    }
    text.reserve(size);
    for (const auto& item : m_items) {
        if (inputOnly && item->ParamType() != ptInput && item->ParamType() != ptInputOutput) {
            continue;
        }
        const std::size_t blockStart = text.size();
        // A placeholder that is overwritten with the real length once the block is complete.
        text.append(4, '\0');
        text += item->Name();
        for (int number : {static_cast<int>(item->DataType()), static_cast<int>(item->ParamType()),
                           item->IsNull() ? 1 : 0, item->ValueLength()}) {
            // Twelve characters hold any 32-bit int with its sign.
            char digits[12];
            text += headerSeparator;
            text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
        }
        text += headerSeparator;
        text += item->StoredValue();
        const std::string length =
            IntToBytes(static_cast<std::int32_t>(text.size() - blockStart - 4));
        text.replace(blockStart, 4, length);
    }
    return text;
}

std::vector<std::string> TOxelParamList::ExtractSQLParamNames(std::string_view sql) {
    std::vector<std::string> names;
    // A name stops at CR, a space, '*', '+', ',' or '-'.
    const auto isEnd = [](char c) {
        return c == '\r' || c == ' ' || c == '*' || c == '+' || c == ',' || c == '-';
    };
    // These characters are left out of the name but do not end it: ":id);" gives "id".
    const auto isDropped = [](char c) {
        return c == '\'' || c == '\n' || c == ')' || c == ';';
    };
    std::size_t i = 0;
    while (i < sql.size()) {
        // Quoted literals are skipped, so a colon inside 'a:b' names nothing.
        if (sql[i] == '\'') {
            const std::size_t close = sql.find('\'', i + 1);
            if (close == std::string_view::npos) {
                // After an unclosed quote, scanning resumes just past it, so later colons still
                // count.
                CurrentInteraction().ShowMessage("There is an open quote in your SQL String");
                ++i;
            } else {
                i = close + 1;
            }
            continue;
        }
        if (sql[i] != ':') {
            ++i;
            continue;
        }
        std::string name;
        // LF is only dropped, so a name ends at a line break only through the CR that
        // CreateParamsFromSQL puts before it.
        for (++i; i < sql.size() && !isEnd(sql[i]); ++i) {
            if (sql[i] == ':') {
                // A colon inside a name, as in ":a:b", always throws.
                throw EOxelParamException("Please check Syntax :param:param must be :param:param");
            }
            if (!isDropped(sql[i])) {
                name += sql[i];
            }
        }
        // A lone colon names nothing.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

void TOxelParamList::CreateParamsFromSQL(const StringList& sqlLines) {
    Clear();
    std::string joined;
    for (const std::string& line : sqlLines) {
        joined += line;
        // The CR ends any parameter name at the end of its line.
        joined += "\r\n";
    }
    for (std::string& name : ExtractSQLParamNames(joined)) {
        AddParam(ftUnknown, std::move(name), ptInput);
    }
}

void TOxelParamList::PrepareFromDesignList(const StringList* lines) {
    if (lines == nullptr) {
        throw EDatabaseError("Nil list pass to prepare from design list");
    }
    Clear();
    try {
        for (const std::string& line : *lines) {
            TOxelParamItem& item = Add();
            // Design lines give ParamType before DataType, the reverse of the standard form.
            item.SetName(FieldByIndex(line, 0, headerSeparator));
            item.SetParamType(
                static_cast<TOxelParamType>(StrToInt(FieldByIndex(line, 1, headerSeparator))));
            const auto dataType = TryStrToInt(FieldByIndex(line, 2, headerSeparator));
            // A missing, non-numeric or out-of-range type falls back to ftString.
            item.SetDataType(dataType && *dataType >= 1 && *dataType <= MaxFieldType
                                 ? static_cast<TFieldType>(*dataType)
                                 : ftString);
            if (item.DataType() == ftString) {
                item.SetSize(50);
            }
            // Clears the null flag (see SetAsText); for date types the stored value stays empty.
            item.SetAsText("");
        }
    } catch (const Exception& error) {
        // The message carries the whole design list's text.
        throw EDatabaseError("Problem created params from " + lines->Text(), error.what());
    }
}

std::string TOxelParamList::SubstituteParams(const StringList& sqlLines,
                                             const SQLLiteralOptions& options,
                                             const TSQLCustomParamsEvent& handler) {
    // Stored in the list so that FormatSQLLiteral reads these options through each item's owner.
    m_options = options;
    std::string result;
    for (const std::string& line : sqlLines) {
        std::string text = line;
        // Items are walked from last to first, so an item added after Param1, such as Param10, is
        // replaced before ":Param1" can match inside ":Param10".
        for (int i = Count() - 1; i >= 0; --i) {
            TOxelParamItem& item = *m_items[static_cast<std::size_t>(i)];
            const std::string pattern = ":" + item.Name();
            if (handler) {
                std::string theResult;
                bool handled = false;
                // When a handler is set, it is asked about every item, null or not.
                handler(*this, item, theResult, handled);
                if (handled) {
                    // The handler's text gets a leading blank but no trailing one.
                    ReplaceAll(text, pattern, " " + theResult);
                    continue;
                }
            } else if (item.IsNull()) {
                const int at = PosFrom(text, pattern, 1);
                if (at > 1) {
                    // With at as the 1-based position of the colon, the search starts just before
                    // it. For example, "WHERE a = :x" loses the '=' at index 8 and becomes "WHERE
                    // a  :x" before the replacement.
                    const std::size_t equals = text.rfind('=', static_cast<std::size_t>(at) - 2);
                    if (equals != std::string::npos) {
                        text.erase(equals, 1);
                    }
                }
                // Every occurrence is replaced, but only the '=' before the first occurrence is
                // removed.
                ReplaceAll(text, pattern, " IS NULL ");
                continue;
            }
            ReplaceAll(text, pattern, " " + item.FormatSQLLiteral() + " ");
        }
        result += text;
        // Lines are joined by a blank, and a blank also follows the last line.
        result += ' ';
    }
    // Only USDateFormats is reset after the call; the other options stay on the list.
    m_options.USDateFormats = false;
    return result;
}

StringList TOxelParamList::BuildDesignSQL(const StringList& sqlLines, const std::string& dateMask,
                                          const std::string& dateTimeMask) {
    // The masks stay on the list after the call and affect later formatting.
    m_options.DateMask = dateMask;
    m_options.DateTimeMask = dateTimeMask;
    StringList result;
    for (const std::string& line : sqlLines) {
        std::string text = line;
        for (int i = Count() - 1; i >= 0; --i) {
            TOxelParamItem& item = *m_items[static_cast<std::size_t>(i)];
            // Overwrites each item's value for every line, so Date and Now are read again each
            // time; unlike SubstituteParams, no blanks are added around the literal.
            ReplaceAll(text, ":" + item.Name(), item.FormatDefaultSQLLiteral());
        }
        // Empty lines are left out of the result.
        if (!text.empty()) {
            result.Add(std::move(text));
        }
    }
    return result;
}

} // namespace oxel
