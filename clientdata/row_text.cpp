/*
 * Turns a server's two result texts into data. FastFieldsFromFieldDefs splits a field-definition
 * text into "Name,Type,Size" lines. LoadRowText runs a RowScanner once over a row text, and the
 * scanner appends one record per row to a record store. The scanner builds each value from literal
 * runs, escaped doubles and blob escapes, and stores it by its column's kind when a #2 or #4 ends
 * it; it resolves a row's blob references only when the row ends. Blob-stored values are kept as
 * views into the text, and LoadRowText writes them to the blob store after the scan has succeeded,
 * then rebuilds the indexes, recomputes the aggregates and may resync.
 */
#include "clientdata/row_text.h"

#include "dataset/custom_data_set.h"
#include "dataset/record_store.h"
#include "dataset/stream_format.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/format_settings.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <optional>

namespace oxel {
namespace {

// #3 only marks a null when it is a whole value, so IsEscape leaves it out and it is read as an
// ordinary byte of a run.
constexpr char PartEnd = '\x02';
constexpr char NullValue = '\x03';
constexpr char EntryEnd = '\x04';
constexpr char DoubleEscape = '\x05';
constexpr char BlobEscape = '\x06';
// Compared only against the first value of a row, and only when that value is text rather than a
// lone double.
constexpr std::string_view EndOfData = "NULL";

/// The part of a field-definition entry that ends at its n-th #2 (n from 1); empty when that
/// #2 is missing.
std::string_view EntryPart(std::string_view entry, int n) {
    // For an entry made of Id, #2, 3, #2, n=1 gives Id and n=2 gives 3, but n=3 gives empty
    // because no third #2 follows; StrToIntSafe then receives empty text.
    std::size_t begin = 0;
    for (int i = 1;; ++i) {
        const std::size_t end = entry.find(PartEnd, begin);
        if (end == std::string_view::npos) {
            return {};
        }
        if (i == n) {
            return entry.substr(begin, end - begin);
        }
        begin = end + 1;
    }
}

/// How a column's value is stored.
enum class ColumnKind {
    None,
    Text,
    Small,
    Integer,
    Large,
    Boolean,
    Float,
    Date,
    Time,
    DateTime,
    Bytes,
    Blob
};

// Text-slot and blob-stored types are tested before the switch, so they win over any case below;
// unlisted types get None and Store writes nothing for them.
ColumnKind KindOf(std::int32_t dataType) {
    if (IsTextSlotType(dataType)) {
        return ColumnKind::Text;
    }
    if (IsBlobStoredType(dataType)) {
        return ColumnKind::Blob;
    }
    switch (dataType) {
    case ftSmallint:
    case ftWord:
        return ColumnKind::Small;
    case ftInteger:
    case ftAutoInc:
        return ColumnKind::Integer;
    case ftLargeint:
        return ColumnKind::Large;
    case ftBoolean:
        return ColumnKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return ColumnKind::Float;
    case ftDate:
        return ColumnKind::Date;
    case ftTime:
        return ColumnKind::Time;
    case ftDateTime:
        return ColumnKind::DateTime;
    case ftBytes:
        return ColumnKind::Bytes;
    default:
        return ColumnKind::None;
    }
}

/// Appends a double as decimal text: at most 15 fraction digits, no trailing zeros, the
/// settings' separator.
void AppendDoubleText(std::string& out, double value, char separator) {
    // NaN and infinities are written as these fixed words instead of whatever to_chars would
    // spell.
    if (std::isnan(value)) {
        out += "NAN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    // The largest double has 309 integer digits.
    char digits[400];
    // Fixed notation with 15 fraction digits: 2.5 comes out as 2.500000000000000, the loops below
    // trim it to 2.5, and a ',' separator then gives 2,5; 3.0 trims first to 3. and then to 3.
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 15);
    std::string_view text(digits, static_cast<std::size_t>(written.ptr - digits));
    while (text.back() == '0') {
        text.remove_suffix(1);
    }
    if (text.back() == '.') {
        text.remove_suffix(1);
    }
    // A small negative such as -1e-20 prints as -0.000000000000000 and trims to -0, so it is
    // written as 0, the same as negative zero.
    if (text == "-0") {
        text = "0";
    }
    const std::size_t start = out.size();
    out += text;
    // Only the text just appended is searched, so a '.' already in out is left alone.
    const std::size_t point = out.find('.', start);
    if (point != std::string::npos) {
        out[point] = separator;
    }
}

/// The first few bytes of a value, for an error text.
std::string Quoted(std::string_view value) {
    // A 25-byte value shows as its first 20 bytes followed by ..., inside quotes.
    constexpr std::size_t shown = 20;
    return "'" + std::string(value.substr(0, shown)) + (value.size() > shown ? "...'" : "'");
}

/// A blob of a loaded row, put into the blob store once the whole text has been read.
struct LoadedBlob {
    // Row index within this scan, from 0; LoadRowText adds the index of the store's first new
    // record to it.
    int row;
    int column;
    // A view into the row text, so the text must stay alive until LoadRowText has put the blob
    // into the blob store.
    std::string_view bytes;
};

/// One pass over a row text, appending a record to a store for each row.
class RowScanner {
public:
    // newRecordId and progress are held by reference and must outlive the scanner. m_kinds gets
    // one kind per store field, in column order, so the k-th value of a row maps to m_kinds[k].
    RowScanner(TOxelDBList& store, std::string_view text,
               const std::function<std::int32_t()>& newRecordId,
               const std::function<void(std::size_t)>& progress)
        : m_store(store), m_text(text), m_newRecordId(newRecordId), m_progress(progress),
          m_settings(DefaultFormatSettings()),
          m_rowCost(static_cast<std::size_t>(store.RecordLength()) + sizeof(TOxelDBListItem) +
                    sizeof(TOxelDBListItem*)) {
        for (const auto& field : store.Fields()) {
            m_kinds.push_back(KindOf(field->DataType));
        }
    }

    /// Reads up to the end of the text or the end-of-data row; throws EDatabaseError when the
    /// text breaks its format, with the records made so far still in the store.
    void Run() {
        ScanRows();
        // A row the text does not end is no row.
        if (m_record != nullptr) {
            // Only Record() grows the store, and it sets m_record, so the last record is the
            // unfinished one.
            m_store.Delete(m_store.Count() - 1);
            m_record = nullptr;
        }
    }

    int Rows() const { return m_rows; }
    const std::vector<LoadedBlob>& Blobs() const { return m_blobs; }

private:
    void ScanRows() {
        std::size_t position = 0;
        while (position < m_text.size()) {
            std::size_t runEnd = position;
            while (runEnd < m_text.size() && !IsEscape(m_text[runEnd])) {
                ++runEnd;
            }
            if (runEnd > position) {
                AppendLiteral(m_text.substr(position, runEnd - position));
                position = runEnd;
                // When the text ends inside a value, that value is never stored; Run then drops
                // the record it belongs to, if one was started.
                if (position == m_text.size()) {
                    return;
                }
            }
            switch (m_text[position]) {
            case PartEnd:
                EndValue();
                ++position;
                break;
            case EntryEnd:
                // The end-of-data row stops the scan; bytes after it are not read.
                if (!EndRow()) {
                    return;
                }
                ++position;
                // Reported after each row, with the bytes consumed so far including the #4.
                if (m_progress) {
                    m_progress(position);
                }
                break;
            case DoubleEscape:
                AppendDouble(ReadDouble(position));
                // Skips the escape byte and the eight bytes ReadDouble read.
                position += 9;
                break;
            default:
                // Only #6 can reach here: IsEscape admits four bytes, and the other three have
                // cases above.
                position = ReadBlob(position);
                break;
            }
        }
    }

    /// How the value read so far is held: nothing yet, a stretch of the text, a text of its
    /// own, or exactly one double not yet written as text.
    enum class ValueForm { Empty, View, Buffer, Double };
    struct BlobReference {
        std::size_t column;
        std::size_t index;
    };

    static bool IsEscape(char c) {
        return c == PartEnd || c == EntryEnd || c == DoubleEscape || c == BlobEscape;
    }

    /// Throws when fewer than needed bytes follow the escape at position.
    void Need(std::size_t position, std::size_t needed, const char* what) const {
        // Counts only the bytes after the escape. With a 10-byte text and the escape at position
        // 5, 4 bytes are left, which is too few for a double. The message gives the position
        // counted from 1.
        const std::size_t left = m_text.size() - position - 1;
        if (left < needed) {
            throw EDatabaseError("Row text cut short: " + std::string(what) + " at position " +
                                 std::to_string(position + 1) + " needs " + std::to_string(needed) +
                                 " bytes, " + std::to_string(left) + " are left");
        }
    }

    // The byte at from is the lowest, so the bytes 01 02 00 00 give 0x0201, which is 513.
    std::uint64_t LittleEndian(std::size_t from, int width) const {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value =
                value << 8 | static_cast<unsigned char>(m_text[from + static_cast<std::size_t>(i)]);
        }
        return value;
    }

    double ReadDouble(std::size_t position) const {
        Need(position, 8, "the double");
        return std::bit_cast<double>(LittleEndian(position + 1, 8));
    }

    /// Reads the blob escape at position; returns the position after it.
    std::size_t ReadBlob(std::size_t position) {
        Need(position, 4, "the blob length");
        // The four bytes are read as unsigned and then cast, so a set top bit gives a negative
        // length, handled like zero: the escape adds nothing to the value.
        const auto length = static_cast<std::int32_t>(LittleEndian(position + 1, 4));
        if (length <= 0) {
            return position + 5;
        }
        const auto size = static_cast<std::size_t>(length);
        // Need has already ensured at least 4 bytes follow the escape, so this subtraction cannot
        // go below zero.
        const std::size_t left = m_text.size() - position - 5;
        if (left < size) {
            throw EDatabaseError("Row text cut short: the blob at position " +
                                 std::to_string(position + 1) + " declares " +
                                 std::to_string(size) + " bytes, " + std::to_string(left) +
                                 " are left");
        }
        // The value gets the blob's index in its row as decimal text, e.g. 1 for the second blob;
        // the bytes stay a view into the text until the row ends.
        ToBuffer();
        m_buffer += std::to_string(m_rowBlobs.size());
        m_rowBlobs.push_back(m_text.substr(position + 5, size));
        return position + 5 + size;
    }

    void AppendLiteral(std::string_view run) {
        switch (m_form) {
        case ValueForm::Empty:
            m_view = run;
            m_form = ValueForm::View;
            return;
        case ValueForm::View:
            // A stretch continues the view unless an escape that added nothing lay between.
            if (m_view.data() + m_view.size() == run.data()) {
                m_view = std::string_view(m_view.data(), m_view.size() + run.size());
                return;
            }
            break;
        default:
            break;
        }
        ToBuffer();
        m_buffer += run;
    }

    void AppendDouble(double value) {
        // A double that starts a value is kept binary. If anything follows, ToBuffer first writes
        // it as text, so 1.5 followed by the run kg gives 1.5kg with '.' as separator.
        if (m_form == ValueForm::Empty) {
            m_double = value;
            m_form = ValueForm::Double;
            return;
        }
        ToBuffer();
        AppendDoubleText(m_buffer, value, m_settings.DecimalSeparator);
    }

    /// Moves the value into the buffer, so that more can be appended.
    void ToBuffer() {
        // Empty and Buffer need no copy; afterwards m_buffer holds the whole value.
        switch (m_form) {
        case ValueForm::View:
            m_buffer.assign(m_view);
            break;
        case ValueForm::Double:
            m_buffer.clear();
            AppendDoubleText(m_buffer, m_double, m_settings.DecimalSeparator);
            break;
        default:
            break;
        }
        m_form = ValueForm::Buffer;
    }

    std::string_view ValueText() {
        switch (m_form) {
        case ValueForm::Empty:
            return {};
        case ValueForm::View:
            return m_view;
        default:
            ToBuffer();
            return m_buffer;
        }
    }

    void ResetValue() {
        m_form = ValueForm::Empty;
        m_buffer.clear();
    }

    /// The value as a number; a lone double keeps its binary value.
    double Number() {
        // Keeping the binary value matters because, written as text with 15 fraction digits, 1e-20
        // would become 0.
        return m_form == ValueForm::Double ? m_double
                                           : TryStrToFloat(ValueText(), m_settings).value_or(0.0);
    }

    TOxelDBListItem& Record() {
        if (m_record == nullptr) {
            // Checked before each new record, so the bound also holds for texts of empty rows;
            // with a record length of 1000 bytes, roughly a million rows fit.
            if (static_cast<std::size_t>(m_rows + 1) * m_rowCost > MaxRowTextLoadBytes) {
                throw EDatabaseError("Row text too large: its records would take more than " +
                                     std::to_string(MaxRowTextLoadBytes >> 20) + " MiB");
            }
            // A record is added on the first value a row ends, so a row the text never ends stays
            // as the last record, for Run to remove.
            m_record = &m_store.AddRecord(m_newRecordId());
        }
        return *m_record;
    }

    void EndValue() {
        // Values past the last column still advance m_column; Store ignores them.
        Store(Record(), m_column);
        ++m_column;
        ResetValue();
    }

    /// False for the end-of-data row.
    bool EndRow() {
        // Only a lone first value counts: NULL as a later value, or a first value that is a
        // double, is data.
        if (m_column == 0 && m_form != ValueForm::Double && ValueText() == EndOfData) {
            return false;
        }
        TOxelDBListItem& record = Record();
        Store(record, m_column);
        ResetValue();
        // Missing columns are stored with an empty value. Text columns get empty text, booleans
        // false, and number and date columns 0; bytes and blobs stay null.
        for (std::size_t column = m_column + 1; column < m_kinds.size(); ++column) {
            Store(record, column);
        }
        // Resolved only now, because a value may name a blob whose escape comes later in the same
        // row.
        for (const BlobReference& reference : m_blobReferences) {
            StoreBlob(record, reference);
        }
        ++m_rows;
        m_record = nullptr;
        m_column = 0;
        m_rowBlobs.clear();
        m_blobReferences.clear();
        return true;
    }

    void Store(TOxelDBListItem& record, std::size_t column) {
        if (column >= m_kinds.size()) {
            return;
        }
        const int index = static_cast<int>(column);
        const ColumnKind kind = m_kinds[column];
        if (kind == ColumnKind::Float || kind == ColumnKind::Date || kind == ColumnKind::Time ||
            kind == ColumnKind::DateTime) {
            // Testing the form first keeps ValueText from turning a lone double into text; a lone
            // double is never treated as null.
            if (m_form == ValueForm::Double || ValueText() != std::string_view(&NullValue, 1)) {
                StoreNumber(record, index, kind, Number());
            }
            return;
        }
        const std::string_view text = ValueText();
        if (text == std::string_view(&NullValue, 1)) {
            return;
        }
        switch (kind) {
        case ColumnKind::Text:
            record.SetFieldString(index, text);
            break;
        case ColumnKind::Small:
            record.SetFieldSmallint(index, StrToIntSafe(text));
            break;
        case ColumnKind::Integer:
            record.SetFieldInteger(index, StrToIntSafe(text));
            break;
        case ColumnKind::Large:
            record.SetFieldLargeint(index, StrToInt64Safe(text));
            break;
        case ColumnKind::Boolean:
            record.SetFieldBoolean(index, text == "1");
            break;
        case ColumnKind::Bytes:
        case ColumnKind::Blob:
            // An empty value is no blob reference, so the field stays null.
            if (!text.empty()) {
                m_blobReferences.push_back({column, BlobIndex(text, column)});
            }
            break;
        default:
            break;
        }
    }

    static void StoreNumber(TOxelDBListItem& record, int index, ColumnKind kind, double value) {
        if (kind == ColumnKind::Float) {
            record.SetFieldFloat(index, value);
            return;
        }
        // Date and time columns keep only their half of the time stamp, and date-time columns its
        // milliseconds as a float.
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        if (kind == ColumnKind::Date) {
            record.SetFieldInteger(index, stamp.Date);
        } else if (kind == ColumnKind::Time) {
            record.SetFieldInteger(index, stamp.Time);
        } else {
            record.SetFieldFloat(index, TimeStampToMSecs(stamp));
        }
    }

    std::string Where(std::size_t column) const {
        // Rows count from 1 here, since the row being read is m_rows + 1.
        return "Row text, row " + std::to_string(m_rows + 1) + ", field " +
               m_store.Fields()[static_cast<int>(column)].Name + ": ";
    }

    std::size_t BlobIndex(std::string_view text, std::size_t column) const {
        const std::optional<std::int32_t> index = TryStrToInt(text);
        // Text that is not a number, or a negative number, is rejected here; an index past the
        // row's blobs is caught in StoreBlob.
        if (!index || *index < 0) {
            throw EDatabaseError(Where(column) + Quoted(text) + " is no blob index");
        }
        return static_cast<std::size_t>(*index);
    }

    void StoreBlob(TOxelDBListItem& record, const BlobReference& reference) {
        if (reference.index >= m_rowBlobs.size()) {
            throw EDatabaseError(Where(reference.column) + "no blob " +
                                 std::to_string(reference.index) + " in the row (it has " +
                                 std::to_string(m_rowBlobs.size()) + ")");
        }
        const std::string_view bytes = m_rowBlobs[reference.index];
        const int index = static_cast<int>(reference.column);
        // Bytes go into the record slot at once. Blob-stored columns wait, with their row index in
        // this scan, for LoadRowText to create the blob.
        if (m_kinds[reference.column] == ColumnKind::Bytes) {
            record.SetFieldBytes(index, bytes);
        } else {
            m_blobs.push_back({m_rows, index, bytes});
        }
    }

    TOxelDBList& m_store;
    const std::string_view m_text;
    const std::function<std::int32_t()>& m_newRecordId;
    const std::function<void(std::size_t)>& m_progress;
    const FormatSettings& m_settings;
    /// Bytes one record takes: its image, its object and its place in the list.
    const std::size_t m_rowCost;
    std::vector<ColumnKind> m_kinds;

    // Which of m_view, m_buffer or m_double holds the current value.
    ValueForm m_form = ValueForm::Empty;
    std::string_view m_view;
    std::string m_buffer;
    double m_double = 0;

    TOxelDBListItem* m_record = nullptr;
    std::size_t m_column = 0;
    // The current row's blobs in the order they appear; a value's index text points into this
    // list.
    std::vector<std::string_view> m_rowBlobs;
    std::vector<BlobReference> m_blobReferences;

    int m_rows = 0;
    std::vector<LoadedBlob> m_blobs;
};

/// An empty store with the fields and layout of another.
void CopyFields(const TOxelDBList& from, TOxelDBList& to) {
    // Copying the definitions and computing the layout gives aside the same record image layout,
    // so its images can be set on records of the real store.
    for (const auto& field : from.Fields()) {
        to.Fields().Add() = *field;
    }
    to.ComputeLayout();
}

} // namespace

std::vector<std::string> FastFieldsFromFieldDefs(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = text.find(EntryEnd); end != std::string_view::npos;
         begin = end + 1, end = text.find(EntryEnd, begin)) {
        const std::string_view entry = text.substr(begin, end - begin);
        // Part 2 is the type and part 3 the size; missing or non-numeric parts read as 0 and are
        // replaced below.
        std::int32_t type = StrToIntSafe(EntryPart(entry, 2));
        if (type < 1 || type == ftFixedChar || type == ftWideString) {
            type = ftString;
        }
        std::int32_t size = StrToIntSafe(EntryPart(entry, 3));
        if (size < 1) {
            size = 25;
        }
        // E.g. the parts Price, 6 and an empty size give Price,6,25.
        lines.push_back(std::string(EntryPart(entry, 1)) + "," + std::to_string(type) + "," +
                        std::to_string(size));
    }
    return lines;
}

int LoadRowText(const RowTextTarget& target, std::int32_t packetIndicator, std::string_view text) {
    TOxelCustomDataSet& dataSet = target.dataSet;
    // A dataset without a store gets one first, so the dereference below has a store to use.
    if (dataSet.Store() == nullptr) {
        dataSet.BuildStore(false);
    }
    TOxelDBList& store = *dataSet.Store();
    int first = store.Count();
    int rows = 0;
    std::vector<LoadedBlob> blobs;
    // An empty store needs no aside copy: the else branch appends to it, which gives the same
    // records as a replace.
    if (packetIndicator >= 0 && first > 0) {
        // The rows are read aside, so that the records they replace go only once they are whole.
        TOxelDBList aside;
        CopyFields(store, aside);
        // Their ids are drawn once the records they replace are gone.
        const std::function<std::int32_t()> noId = [] {
            return 0;
        };
        RowScanner scanner(aside, text, noId, target.progress);
        scanner.Run();
        // Reached only after Run has succeeded, so a text that fails leaves the old records in
        // place.
        dataSet.ClearRecords();
        for (const TOxelDBListItem* record : aside) {
            // Images are copied in scan order, so row k of the scan lands at store index k; the
            // blob loop relies on this, with first set to 0.
            store.AddRecord(target.newRecordId()).SetImage(record->Image());
        }
        first = 0;
        rows = scanner.Rows();
        blobs = scanner.Blobs();
    } else {
        RowScanner scanner(store, text, target.newRecordId, target.progress);
        try {
            scanner.Run();
        } catch (...) {
            // Undoes the append: the records from first on are the ones this scan added, including
            // those whose rows were complete.
            while (store.Count() > first) {
                store.Delete(store.Count() - 1);
            }
            throw;
        }
        rows = scanner.Rows();
        blobs = scanner.Blobs();
    }
    // Blobs are created only after the scan has succeeded; blob.bytes still points into text here.
    for (const LoadedBlob& blob : blobs) {
        ByteViewStream content(blob.bytes);
        const std::int32_t id = dataSet.Blobs().AddBlob(&content, blob.column + 1);
        store.Record(first + blob.row).SetFieldInteger(blob.column, id);
    }
    dataSet.Indexes().RebuildAll();
    dataSet.Aggregates().RecomputeAll();
    // A closed dataset has no cursor to read again.
    if (dataSet.Active() && target.readAgain) {
        dataSet.Resync();
    }
    return rows;
}

} // namespace oxel
