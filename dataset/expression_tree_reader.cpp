// The evaluator: the tree compiled into a flat program over a value stack.
//
// Evaluation rules (each the same, whichever form an expression takes here):
// - A null marker is cleared when evaluation starts; reading a field sets it to whether the
//   field is NULL, reading a constant or calling a function without arguments clears it. So
//   after any operand it tells whether the last field that operand read was NULL. IS NULL is
//   true when the marker says NULL or the operand's text form is empty.
// - Comparisons are three-way: two NULLs are equal, exactly one NULL is "less" whichever side
//   it is on, values that cannot be compared are "less" too. Their result is always a boolean.
// - AND, OR, NOT, arithmetic and MIN / MAX of two are the platform's variant rules
//   (platform/variant_ops.h); both operands of AND and OR are evaluated. Where the second
//   operand can neither fail nor give anything but a boolean, and a decided first operand
//   (NULL, or False for AND, True for OR) settles the result, the program skips it: the
//   result is the same.

#include "dataset/expression_tree_reader.h"

#include "dataset/custom_data_set.h"
#include "dataset/expression_functions.h"
#include "dataset/framework/field.h"
#include "dataset/record_store.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/field_type_traits.h"
#include "platform/scope_guard.h"
#include "platform/variant_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace oxel {
namespace {

// ---- record images ----

template <typename T>
T SlotAs(const char* slot, std::size_t size) {
    T value{};
    std::memcpy(&value, slot, std::min(sizeof value, size));
    return value;
}

/// A slot's value in the variant type of the field's family (text types excepted).
Variant DecodeSlot(std::int32_t dataType, const char* slot, std::size_t size) {
    switch (dataType) {
    case ftSmallint:
        return Variant(SlotAs<std::int16_t>(slot, size));
    case ftWord:
        return Variant(SlotAs<std::uint16_t>(slot, size));
    case ftBoolean:
        return Variant(SlotAs<std::uint16_t>(slot, size) != 0);
    case ftInteger:
    case ftAutoInc:
        return Variant(SlotAs<std::int32_t>(slot, size));
    case ftLargeint:
        return Variant(SlotAs<std::int64_t>(slot, size));
    case ftDate:
        return Variant::FromDateTime(TimeStampToDateTime({0, SlotAs<std::int32_t>(slot, size)}));
    case ftTime:
        return Variant::FromDateTime(SlotAs<std::int32_t>(slot, size) / MSecsPerDay);
    case ftDateTime:
        return Variant::FromDateTime(
            TimeStampToDateTime(MSecsToTimeStamp(SlotAs<double>(slot, size))));
    case ftBytes:
        return Variant(std::string(slot, size));
    default:
        // ftFloat, ftCurrency, ftBCD
        return Variant(SlotAs<double>(slot, size));
    }
}

bool IsDecodedSlotType(std::int32_t dataType) {
    switch (dataType) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return true;
    default:
        return false;
    }
}

/// Numbers, booleans and dates: decoded without allocating.
bool IsScalarSlotType(std::int32_t dataType) {
    return IsDecodedSlotType(dataType) && dataType != ftBytes;
}

/// Binary operators the program evaluates from both operands' values.
bool IsValueOperator(ExprOperator op) {
    switch (op) {
    case ExprOperator::And:
    case ExprOperator::Or:
    case ExprOperator::Add:
    case ExprOperator::Subtract:
    case ExprOperator::Multiply:
    case ExprOperator::Divide:
    case ExprOperator::Minimum:
    case ExprOperator::Maximum:
    case ExprOperator::Like:
    case ExprOperator::In:
        return true;
    default:
        return IsComparisonOperator(op);
    }
}

} // namespace

// ---- the program ----

class TOxelExpressionTreeReader::Program {
public:
    Program(TOxelCustomDataSet& dataSet, const ExprNode& tree, bool optimized)
        : m_dataSet(dataSet), m_optimized(optimized) {
        Bind();
        Emit(tree, false);
        m_stack.resize(static_cast<std::size_t>(m_maxDepth));
    }

    /// True while the dataset's structure is the one the program was made for.
    bool Matches() const;
    /// Evaluates for the image (its data fields from their slots), or for the current
    /// record through the field objects when image is nullptr.
    Variant Run(const char* image);
    /// Run for an image; one shorter than the layout reads as if zero-filled to it.
    Variant RunImage(std::string_view image);
    bool ReadsFieldObjects() const { return m_readsFieldObjects; }

private:
    enum class Access { Slot, Blob, FieldObject };

    struct BoundField {
        Field* field;
        int fieldIndex; ///< in the dataset's field list
        Access access;
        int storeIndex;      ///< 0-based in the store; -1 for none
        std::int32_t offset; ///< slot within the image
        std::int32_t size;   ///< slot bytes within the image
        std::int32_t dataType;
        std::size_t presenceByte;
        unsigned char presenceMask; ///< 0: the bit lies outside the image, always NULL
        TOxelFieldItem stored;      ///< the store's description as bound
    };

    enum class Code : std::uint8_t {
        PushConstant,  // a: constant
        LoadField,     // a: field
        Raise,         // a: message
        Unary,         // op
        Binary,        // op
        CompareText,   // op, caseInsensitive, c: partial length
        InTest,        // a: where to go on when the value equals the IN operand
        InEnd,         //
        SkipIfDecided, // op And / Or, a: where to go on when the first operand decides
        Call,          // a: function, b: argument count
        Assign,        // a: field
        // Fused forms of a field and constants, which neither allocate nor fail:
        CompareFieldConstant,     // op, a: field, b: constant, constantFirst
        CompareTextFieldConstant, // op, a: field, b: constant, c: partial, caseInsensitive,
                                  // constantFirst
        LikeFieldConstant,        // a: field, b: constant, caseInsensitive
        InFieldConstants,         // a: field, b: first constant, c: count
        IsNullField,              // op, a: field
    };
    struct Instruction {
        Code code;
        ExprOperator op = ExprOperator::None;
        bool caseInsensitive = false;
        bool constantFirst = false;
        int a = 0;
        int b = 0;
        int c = 0;
    };
    /// A constant, with its text at hand when it is one, so that fused forms read it in place.
    struct ConstantValue {
        Variant value;
        std::string text;
    };
    /// A slot field's bytes as read for one evaluation.
    struct Raw {
        bool present;
        const char* bytes;
        std::size_t size;
        std::string_view Text() const { return {bytes, strnlen(bytes, size)}; }
    };

    void Bind();
    int Resolve(const ExprNode& node, std::string* error);
    void Emit(const ExprNode& node, bool markerNeeded);
    void EmitBinary(const ExprNode& node, bool markerNeeded);
    void EmitSecondOperand(const ExprNode& node, bool markerNeeded);
    void EmitUnary(const ExprNode& node, bool markerNeeded);
    void EmitFunction(const ExprNode& node, bool markerNeeded);
    void EmitAssign(const ExprNode& node);
    /// Emits the fused form of the node when it has one (only tells when emit is false).
    bool EmitFused(const ExprNode& node, bool emit = true);
    void EmitRaise(const std::string& message);
    int Add(Instruction instruction, int stackEffect);
    int Constant(const Variant& value);
    /// The bound slot field the node reads, or -1.
    int SlotField(const ExprNode* node);
    bool IsTextSlot(int field) const { return IsTextSlotType(m_fields[field].dataType); }
    bool Safe(const ExprNode* node);
    bool SafeBoolean(const ExprNode* node);

    Raw Read(const BoundField& field);
    Variant Load(const BoundField& field);
    void Push(Variant value) { m_stack[m_top++] = std::move(value); }
    void Store(const BoundField& field, const Variant& value);
    void Execute(const Instruction& instruction, std::size_t& next);
    void ExecuteFused(const Instruction& instruction);

    TOxelCustomDataSet& m_dataSet;
    const bool m_optimized;
    const TOxelDBList* m_store = nullptr;
    std::int32_t m_recordLength = 0;
    std::int32_t m_bitmapOffset = 0;
    int m_storeFieldCount = 0;
    int m_fieldCount = 0;
    std::vector<BoundField> m_fields;
    std::vector<Instruction> m_code;
    std::vector<ConstantValue> m_constants;
    std::vector<std::string> m_messages;
    bool m_readsFieldObjects = false;
    int m_depth = 0;
    int m_maxDepth = 1;

    // Per evaluation.
    const char* m_image = nullptr;
    std::vector<char> m_scratch;
    std::vector<Variant> m_stack;
    std::size_t m_top = 0;
    bool m_nullMarker = false;
};

// ---- binding fields ----

void TOxelExpressionTreeReader::Program::Bind() {
    m_store = m_dataSet.Store();
    if (m_store != nullptr) {
        m_recordLength = m_store->RecordLength();
        m_bitmapOffset = m_store->BitmapOffset();
        m_storeFieldCount = m_store->Fields().Count();
    }
    m_fieldCount = m_dataSet.FieldCount();
}

bool TOxelExpressionTreeReader::Program::Matches() const {
    const TOxelDBList* store = m_dataSet.Store();
    if (store != m_store || m_dataSet.FieldCount() != m_fieldCount) {
        return false;
    }
    if (store != nullptr &&
        (store->RecordLength() != m_recordLength || store->BitmapOffset() != m_bitmapOffset ||
         store->Fields().Count() != m_storeFieldCount)) {
        return false;
    }
    const std::vector<Field*>& fields = m_dataSet.Fields();
    for (const BoundField& bound : m_fields) {
        if (fields[static_cast<std::size_t>(bound.fieldIndex)] != bound.field) {
            return false;
        }
        if (bound.storeIndex >= 0) {
            const TOxelFieldItem& item = store->Fields()[bound.storeIndex];
            if (item.Offset != bound.stored.Offset || item.Size != bound.stored.Size ||
                item.DataType != bound.stored.DataType) {
                return false;
            }
        }
    }
    return true;
}

/// The bound field the node names, bound now when it is new; -1 when the dataset has no such
/// field, with the error that reading it raises in error.
int TOxelExpressionTreeReader::Program::Resolve(const ExprNode& node, std::string* error) {
    const std::vector<Field*>& fields = m_dataSet.Fields();
    Field* found = nullptr;
    if (node.fieldNo > 0) {
        for (Field* field : fields) {
            if (field->FieldNo() == node.fieldNo && !field->IsCalculatedOrLookup()) {
                found = field;
                break;
            }
        }
        if (found == nullptr) {
            if (error != nullptr) {
                *error = "Field does not found:" + std::to_string(node.fieldNo);
            }
            return -1;
        }
    } else {
        found = m_dataSet.FindField(node.name);
        if (found == nullptr) {
            if (error != nullptr) {
                try {
                    m_dataSet.FieldByName(node.name);
                } catch (const Exception& missing) {
                    *error = missing.what();
                }
            }
            return -1;
        }
    }
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].field == found) {
            return static_cast<int>(i);
        }
    }
    BoundField bound{};
    bound.field = found;
    bound.fieldIndex =
        static_cast<int>(std::find(fields.begin(), fields.end(), found) - fields.begin());
    bound.access = Access::FieldObject;
    bound.storeIndex = -1;
    bound.dataType = found->DataType();
    const int number = found->FieldNo();
    if (!found->IsCalculatedOrLookup() && m_store != nullptr && number >= 1 &&
        number <= m_storeFieldCount) {
        const TOxelFieldItem& item = m_store->Fields()[number - 1];
        bound.stored = item;
        bound.storeIndex = number - 1;
        bound.dataType = item.DataType;
        // A description that does not fit the image (a stream of another layout) reads what
        // lies within it: a slot outside is empty, a slot past the end is cut there.
        const std::int64_t length = m_recordLength;
        const std::int64_t begin = std::clamp<std::int64_t>(item.Offset, 0, length);
        const std::int64_t end =
            std::clamp<std::int64_t>(std::int64_t{item.Offset} + item.Size, begin, length);
        bound.offset = static_cast<std::int32_t>(begin);
        bound.size = static_cast<std::int32_t>(end - begin);
        bound.presenceByte = static_cast<std::size_t>(m_bitmapOffset) + PresenceByte(number - 1);
        bound.presenceMask = bound.presenceByte < static_cast<std::size_t>(length)
                                 ? static_cast<unsigned char>(1u << ((number - 1) % 8))
                                 : 0;
        if (IsBlobStoredType(item.DataType)) {
            bound.access = Access::Blob;
        } else if (item.DataType == found->DataType() &&
                   (IsTextSlotType(item.DataType) || IsDecodedSlotType(item.DataType))) {
            bound.access = Access::Slot;
        }
    }
    if (bound.access != Access::Slot) {
        m_readsFieldObjects = m_readsFieldObjects || bound.access == Access::FieldObject;
    }
    m_scratch.resize(std::max(m_scratch.size(), found->DataSize() + 1));
    m_fields.push_back(bound);
    return static_cast<int>(m_fields.size() - 1);
}

// ---- compiling ----

int TOxelExpressionTreeReader::Program::Add(Instruction instruction, int stackEffect) {
    m_code.push_back(instruction);
    m_depth += stackEffect;
    m_maxDepth = std::max(m_maxDepth, m_depth);
    return static_cast<int>(m_code.size() - 1);
}

int TOxelExpressionTreeReader::Program::Constant(const Variant& value) {
    m_constants.push_back({value, value.Type() == VarType::String ? value.AsString() : ""});
    return static_cast<int>(m_constants.size() - 1);
}

void TOxelExpressionTreeReader::Program::EmitRaise(const std::string& message) {
    m_messages.push_back(message);
    // It never returns; counted as giving a value so that what follows it stays balanced.
    Add({Code::Raise, ExprOperator::None, false, false, static_cast<int>(m_messages.size() - 1)},
        1);
}

int TOxelExpressionTreeReader::Program::SlotField(const ExprNode* node) {
    if (node == nullptr || node->kind != ExprNodeKind::Field) {
        return -1;
    }
    const int field = Resolve(*node, nullptr);
    return field >= 0 && m_fields[static_cast<std::size_t>(field)].access == Access::Slot ? field
                                                                                          : -1;
}

bool TOxelExpressionTreeReader::Program::Safe(const ExprNode* node) {
    if (node == nullptr) {
        return false;
    }
    switch (node->kind) {
    case ExprNodeKind::Constant:
        return true;
    case ExprNodeKind::Field:
        return SlotField(node) >= 0;
    default:
        return SafeBoolean(node);
    }
}

/// Neither fails nor gives anything but a boolean.
bool TOxelExpressionTreeReader::Program::SafeBoolean(const ExprNode* node) {
    if (node == nullptr) {
        return false;
    }
    const auto& operands = node->operands;
    auto allSafe = [&](const std::vector<std::unique_ptr<ExprNode>>& list) {
        return std::all_of(list.begin(), list.end(), [&](const auto& n) { return Safe(n.get()); });
    };
    switch (node->kind) {
    case ExprNodeKind::Constant:
        return node->value.Type() == VarType::Boolean;
    case ExprNodeKind::Unary:
        if (operands.size() != 1) {
            return false;
        }
        if (node->op == ExprOperator::IsNull || node->op == ExprOperator::IsNotNull) {
            return Safe(operands[0].get());
        }
        return node->op == ExprOperator::Not && SafeBoolean(operands[0].get());
    case ExprNodeKind::Compare:
        return operands.size() == 2 &&
               (node->op == ExprOperator::Equal || node->op == ExprOperator::NotEqual ||
                node->op == ExprOperator::Like) &&
               allSafe(operands);
    case ExprNodeKind::Binary:
        if (operands.size() != 2) {
            return false;
        }
        if (IsComparisonOperator(node->op) || node->op == ExprOperator::Like) {
            return allSafe(operands);
        }
        if (node->op == ExprOperator::In) {
            return Safe(operands[0].get()) && operands[1] &&
                   operands[1]->kind == ExprNodeKind::ListElement && allSafe(operands[1]->operands);
        }
        if (node->op != ExprOperator::And && node->op != ExprOperator::Or) {
            return false;
        }
        // Down a chain of AND and OR in a loop: recursion only into second operands.
        for (const ExprNode* link = node;; link = link->operands[0].get()) {
            if (!SafeBoolean(link->operands[1].get())) {
                return false;
            }
            const ExprNode* first = link->operands[0].get();
            const bool chained =
                first != nullptr && first->kind == ExprNodeKind::Binary &&
                (first->op == ExprOperator::And || first->op == ExprOperator::Or) &&
                first->operands.size() == 2;
            if (!chained) {
                return SafeBoolean(first);
            }
        }
    default:
        return false;
    }
}

void TOxelExpressionTreeReader::Program::Emit(const ExprNode& node, bool markerNeeded) {
    switch (node.kind) {
    case ExprNodeKind::Field: {
        std::string error;
        const int field = Resolve(node, &error);
        if (field < 0) {
            EmitRaise(error);
        } else {
            Add({Code::LoadField, ExprOperator::None, false, false, field}, 1);
        }
        return;
    }
    case ExprNodeKind::Constant:
        Add({Code::PushConstant, ExprOperator::None, false, false, Constant(node.value)}, 1);
        return;
    case ExprNodeKind::Unary:
        EmitUnary(node, markerNeeded);
        return;
    case ExprNodeKind::Binary:
        EmitBinary(node, markerNeeded);
        return;
    case ExprNodeKind::Compare:
        if (node.op != ExprOperator::Equal && node.op != ExprOperator::NotEqual &&
            node.op != ExprOperator::Like) {
            EmitRaise("Missing Extended Expression Eval: " +
                      std::to_string(static_cast<int>(node.op)));
            return;
        }
        if (node.operands.size() != 2 || !node.operands[0] || !node.operands[1]) {
            break;
        }
        if (EmitFused(node)) {
            return;
        }
        Emit(*node.operands[0], false);
        Emit(*node.operands[1], markerNeeded);
        Add({Code::CompareText, node.op, node.caseInsensitive, false, 0, 0, node.partialLength},
            -1);
        return;
    case ExprNodeKind::Function:
        EmitFunction(node, markerNeeded);
        return;
    default:
        break;
    }
    EmitRaise("Missing nodeType Expression Eval: " + std::to_string(static_cast<int>(node.kind)));
}

void TOxelExpressionTreeReader::Program::EmitUnary(const ExprNode& node, bool markerNeeded) {
    const ExprOperator op = node.op;
    const bool known = op == ExprOperator::IsNull || op == ExprOperator::IsNotNull ||
                       op == ExprOperator::Not || op == ExprOperator::Negate;
    if (!known) {
        EmitRaise("Missing Unary Expression Eval: " + std::to_string(static_cast<int>(op)));
        return;
    }
    if (node.operands.size() != 1 || !node.operands[0]) {
        EmitRaise("Missing nodeType Expression Eval: 0");
        return;
    }
    if (EmitFused(node)) {
        return;
    }
    const bool testsNull = op == ExprOperator::IsNull || op == ExprOperator::IsNotNull;
    Emit(*node.operands[0], markerNeeded || testsNull);
    Add({Code::Unary, op}, 0);
}

void TOxelExpressionTreeReader::Program::EmitBinary(const ExprNode& node, bool markerNeeded) {
    if (node.op == ExprOperator::Assign) {
        EmitAssign(node);
        return;
    }
    if (!IsValueOperator(node.op)) {
        EmitRaise("Missing Binary Expression Eval: " + std::to_string(static_cast<int>(node.op)));
        return;
    }
    auto wellFormed = [](const ExprNode& n) {
        return n.operands.size() == 2 && n.operands[0] && n.operands[1];
    };
    if (!wellFormed(node)) {
        EmitRaise("Missing nodeType Expression Eval: 0");
        return;
    }
    if (EmitFused(node)) {
        return;
    }
    // A chain of first operands (a OR b OR c ...) is compiled in a loop, not by recursion.
    std::vector<const ExprNode*> chain{&node};
    for (;;) {
        const ExprNode& first = *chain.back()->operands[0];
        if (first.kind != ExprNodeKind::Binary || !IsValueOperator(first.op) ||
            !wellFormed(first) || EmitFused(first, false)) {
            break;
        }
        chain.push_back(&first);
    }
    Emit(*chain.back()->operands[0], false);
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        EmitSecondOperand(**link, *link == &node && markerNeeded);
    }
}

/// A binary node's second operand and the operation, its first operand's value on the stack.
void TOxelExpressionTreeReader::Program::EmitSecondOperand(const ExprNode& node,
                                                           bool markerNeeded) {
    const ExprNode& second = *node.operands[1];
    if (node.op == ExprOperator::In) {
        std::vector<const ExprNode*> values;
        if (second.kind == ExprNodeKind::ListElement) {
            for (const auto& value : second.operands) {
                if (value) {
                    values.push_back(value.get());
                }
            }
        } else {
            values.push_back(&second);
        }
        std::vector<int> tests;
        for (const ExprNode* value : values) {
            // Any value may be the last one read.
            Emit(*value, markerNeeded);
            tests.push_back(Add({Code::InTest}, -1));
        }
        Add({Code::InEnd}, 0);
        for (const int test : tests) {
            m_code[static_cast<std::size_t>(test)].a = static_cast<int>(m_code.size());
        }
        return;
    }
    const bool logic = node.op == ExprOperator::And || node.op == ExprOperator::Or;
    int skip = -1;
    if (m_optimized && logic && !markerNeeded && SafeBoolean(&second)) {
        skip = Add({Code::SkipIfDecided, node.op}, 0);
    }
    Emit(second, markerNeeded);
    Add({Code::Binary, node.op}, -1);
    if (skip >= 0) {
        m_code[static_cast<std::size_t>(skip)].a = static_cast<int>(m_code.size());
    }
}

void TOxelExpressionTreeReader::Program::EmitFunction(const ExprNode& node, bool markerNeeded) {
    if (node.op != ExprOperator::Function) {
        EmitRaise("Missing Functional Expression Eval: " +
                  std::to_string(static_cast<int>(node.op)));
        return;
    }
    int count = 0;
    for (std::size_t i = 0; i < node.operands.size(); ++i) {
        if (node.operands[i]) {
            Emit(*node.operands[i], markerNeeded && i + 1 == node.operands.size());
            ++count;
        }
    }
    const ExprFunctionInfo* info = FindExprFunction(node.name);
    if (info == nullptr) {
        EmitRaise("Unknown function call:" + node.name);
        return;
    }
    if (count < info->least || count > info->most) {
        EmitRaise("Wrong number of arguments to function " + node.name);
        return;
    }
    Add({Code::Call, ExprOperator::Function, false, false, static_cast<int>(info->function), count},
        1 - count);
}

void TOxelExpressionTreeReader::Program::EmitAssign(const ExprNode& node) {
    const ExprNode* target = node.operands.size() == 2 ? node.operands[1].get() : nullptr;
    if (target == nullptr || target->kind != ExprNodeKind::Field) {
        EmitRaise("Expecting Field node");
        return;
    }
    if (!node.operands[0]) {
        EmitRaise("Missing nodeType Expression Eval: 0");
        return;
    }
    Emit(*node.operands[0], false);
    std::string error;
    const int field = Resolve(*target, &error);
    if (field < 0) {
        EmitRaise(error);
    } else {
        Add({Code::Assign, ExprOperator::Assign, false, false, field}, 0);
    }
}

bool TOxelExpressionTreeReader::Program::EmitFused(const ExprNode& node, bool emit) {
    if (!m_optimized) {
        return false;
    }
    auto constant = [](const ExprNode* n) {
        return n != nullptr && n->kind == ExprNodeKind::Constant && !n->value.IsNull();
    };
    auto textConstant = [&](const ExprNode* n) {
        return constant(n) && n->value.Type() == VarType::String;
    };
    // Text fields pair with text constants; numbers, booleans and dates with other constants.
    auto pairs = [&](int field, const ExprNode* value) {
        return IsTextSlot(field)
                   ? textConstant(value)
                   : IsScalarSlotType(m_fields[static_cast<std::size_t>(field)].dataType) &&
                         constant(value) && !textConstant(value);
    };
    Instruction fused{Code::Raise};
    if (node.kind == ExprNodeKind::Unary) {
        const int field = SlotField(node.operands[0].get());
        if ((node.op != ExprOperator::IsNull && node.op != ExprOperator::IsNotNull) || field < 0) {
            return false;
        }
        // Dates are left out: their text form follows the date format, which may be empty.
        const std::int32_t type = m_fields[static_cast<std::size_t>(field)].dataType;
        if (!IsTextSlot(field) &&
            (!IsScalarSlotType(type) || type == ftDate || type == ftTime || type == ftDateTime)) {
            return false;
        }
        fused = {Code::IsNullField, node.op, false, false, field};
    } else {
        const ExprNode* left = node.operands[0].get();
        const ExprNode* right = node.operands[1].get();
        const int leftField = SlotField(left);
        const bool constantFirst = leftField < 0;
        const int field = constantFirst ? SlotField(right) : leftField;
        const ExprNode* value = constantFirst ? left : right;
        if (field < 0) {
            return false;
        }
        if (node.kind == ExprNodeKind::Binary && IsComparisonOperator(node.op)) {
            if (!pairs(field, value)) {
                return false;
            }
            fused = {Code::CompareFieldConstant, node.op, false, constantFirst, field};
        } else if (node.kind == ExprNodeKind::Compare && node.op != ExprOperator::Like) {
            if (!IsTextSlot(field) || !textConstant(value)) {
                return false;
            }
            fused = {Code::CompareTextFieldConstant,
                     node.op,
                     node.caseInsensitive,
                     constantFirst,
                     field,
                     0,
                     node.partialLength};
        } else if (node.op == ExprOperator::Like) {
            if (constantFirst || !IsTextSlot(field) || !textConstant(value)) {
                return false;
            }
            const bool caseInsensitive = node.kind == ExprNodeKind::Compare && node.caseInsensitive;
            fused = {Code::LikeFieldConstant, node.op, caseInsensitive, false, field};
        } else if (node.op == ExprOperator::In) {
            const bool constantList =
                !constantFirst && right->kind == ExprNodeKind::ListElement &&
                !right->operands.empty() &&
                std::all_of(right->operands.begin(), right->operands.end(),
                            [&](const auto& item) { return pairs(field, item.get()); });
            if (!constantList) {
                return false;
            }
            fused = {Code::InFieldConstants,
                     node.op,
                     false,
                     false,
                     field,
                     0,
                     static_cast<int>(right->operands.size())};
        } else {
            return false;
        }
        if (emit) {
            if (fused.code == Code::InFieldConstants) {
                fused.b = static_cast<int>(m_constants.size());
                for (const auto& item : right->operands) {
                    Constant(item->value);
                }
            } else {
                fused.b = Constant(value->value);
            }
        }
    }
    if (emit) {
        Add(fused, 1);
    }
    return true;
}

// ---- running ----

TOxelExpressionTreeReader::Program::Raw
TOxelExpressionTreeReader::Program::Read(const BoundField& field) {
    if (m_image != nullptr) {
        const bool present =
            field.presenceMask != 0 &&
            (static_cast<unsigned char>(m_image[field.presenceByte]) & field.presenceMask) != 0;
        return {present, m_image + field.offset, static_cast<std::size_t>(field.size)};
    }
    const bool present = field.field->GetData(m_scratch.data());
    return {present, m_scratch.data(), field.field->DataSize()};
}

Variant TOxelExpressionTreeReader::Program::Load(const BoundField& field) {
    switch (field.access) {
    case Access::Slot: {
        const Raw raw = Read(field);
        if (!raw.present) {
            return Variant::Null();
        }
        if (IsTextSlotType(field.dataType)) {
            return Variant(std::string(raw.Text()));
        }
        return DecodeSlot(field.dataType, raw.bytes, raw.size);
    }
    case Access::Blob:
        if (m_image != nullptr) {
            const Raw raw = Read(field);
            if (!raw.present) {
                return Variant::Null();
            }
            const MemoryStream* content = m_dataSet.Blobs().FindBlob(
                SlotAs<std::int32_t>(raw.bytes, raw.size), field.storeIndex + 1);
            return Variant(content != nullptr ? content->Bytes() : std::string());
        }
        return field.field->AsVariant();
    case Access::FieldObject:
        break;
    }
    return field.field->AsVariant();
}

/// Assignment of a default expression's value: large-integer fields are cleared for Empty and
/// NULL, set from 16- and 32-bit integers as integers and from floats to the nearest integer;
/// every other case takes the value as it is.
void TOxelExpressionTreeReader::Program::Store(const BoundField& bound, const Variant& value) {
    Field& field = *bound.field;
    if (field.DataType() == ftLargeint) {
        switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            field.Clear();
            return;
        case VarType::SmallInt:
        case VarType::Word:
        case VarType::Integer:
            field.SetAsLargeInt(value.AsInt64());
            return;
        case VarType::Double:
            field.SetAsFloat(value.AsDouble());
            return;
        default:
            break;
        }
    }
    field.SetAsVariant(value);
}

Variant TOxelExpressionTreeReader::Program::Run(const char* image) {
    m_image = image;
    m_top = 0;
    m_nullMarker = false;
    std::size_t next = 0;
    while (next < m_code.size()) {
        const Instruction& instruction = m_code[next++];
        if (instruction.code >= Code::CompareFieldConstant) {
            ExecuteFused(instruction);
        } else {
            Execute(instruction, next);
        }
    }
    return std::move(m_stack[0]);
}

Variant TOxelExpressionTreeReader::Program::RunImage(std::string_view image) {
    const auto length = static_cast<std::size_t>(m_recordLength);
    if (image.size() >= length) {
        return Run(image.data());
    }
    std::string padded(image);
    padded.resize(length, '\0');
    return Run(padded.data());
}

void TOxelExpressionTreeReader::Program::ExecuteFused(const Instruction& instruction) {
    switch (instruction.code) {
    case Code::CompareFieldConstant: {
        const BoundField& field = m_fields[static_cast<std::size_t>(instruction.a)];
        const ConstantValue& constant = m_constants[static_cast<std::size_t>(instruction.b)];
        const Raw raw = Read(field);
        VarRelation relation = VarRelation::Less;
        if (raw.present && IsTextSlotType(field.dataType)) {
            relation = instruction.constantFirst ? VarCompareText(constant.text, raw.Text())
                                                 : VarCompareText(raw.Text(), constant.text);
        } else if (raw.present) {
            const Variant value = DecodeSlot(field.dataType, raw.bytes, raw.size);
            relation = instruction.constantFirst ? CompareWithNulls(constant.value, value)
                                                 : CompareWithNulls(value, constant.value);
        }
        Push(Variant(SatisfiesComparison(instruction.op, relation)));
        m_nullMarker = instruction.constantFirst && !raw.present;
        return;
    }
    case Code::CompareTextFieldConstant: {
        const Raw raw = Read(m_fields[static_cast<std::size_t>(instruction.a)]);
        const std::string_view text = raw.present ? raw.Text() : std::string_view();
        const bool equal =
            CompareNodeTextEqual(text, m_constants[static_cast<std::size_t>(instruction.b)].text,
                                 instruction.caseInsensitive, instruction.c);
        Push(Variant(instruction.op == ExprOperator::Equal ? equal : !equal));
        m_nullMarker = instruction.constantFirst && !raw.present;
        return;
    }
    case Code::LikeFieldConstant: {
        const Raw raw = Read(m_fields[static_cast<std::size_t>(instruction.a)]);
        Push(Variant(raw.present &&
                     LikeMatches(raw.Text(),
                                 m_constants[static_cast<std::size_t>(instruction.b)].text,
                                 instruction.caseInsensitive)));
        m_nullMarker = false;
        return;
    }
    case Code::InFieldConstants: {
        const BoundField& field = m_fields[static_cast<std::size_t>(instruction.a)];
        const Raw raw = Read(field);
        bool found = false;
        if (raw.present) {
            const auto first = m_constants.begin() + instruction.b;
            const auto last = first + instruction.c;
            if (IsTextSlotType(field.dataType)) {
                const std::string_view text = raw.Text();
                found = std::any_of(first, last, [&](const ConstantValue& constant) {
                    return VarCompareText(text, constant.text) == VarRelation::Equal;
                });
            } else {
                const Variant value = DecodeSlot(field.dataType, raw.bytes, raw.size);
                found = std::any_of(first, last, [&](const ConstantValue& constant) {
                    return CompareWithNulls(value, constant.value) == VarRelation::Equal;
                });
            }
        }
        Push(Variant(found));
        m_nullMarker = false;
        return;
    }
    case Code::IsNullField: {
        const BoundField& field = m_fields[static_cast<std::size_t>(instruction.a)];
        const Raw raw = Read(field);
        const bool blank = !raw.present || (IsTextSlotType(field.dataType) && raw.Text().empty());
        Push(Variant(instruction.op == ExprOperator::IsNull ? blank : !blank));
        m_nullMarker = !raw.present;
        return;
    }
    default:
        return;
    }
}

void TOxelExpressionTreeReader::Program::Execute(const Instruction& instruction,
                                                 std::size_t& next) {
    switch (instruction.code) {
    case Code::PushConstant:
        Push(m_constants[static_cast<std::size_t>(instruction.a)].value);
        m_nullMarker = false;
        return;
    case Code::LoadField:
        Push(Load(m_fields[static_cast<std::size_t>(instruction.a)]));
        m_nullMarker = m_stack[m_top - 1].IsNull();
        return;
    case Code::Raise:
        throw EDatabaseError(m_messages[static_cast<std::size_t>(instruction.a)]);
    case Code::Unary: {
        Variant& value = m_stack[m_top - 1];
        switch (instruction.op) {
        case ExprOperator::IsNull:
            value = Variant(m_nullMarker || HasBlankText(value));
            return;
        case ExprOperator::IsNotNull:
            value = Variant(!(m_nullMarker || HasBlankText(value)));
            return;
        case ExprOperator::Not:
            value = VarNot(value);
            return;
        default:
            value = VarNegate(value);
            return;
        }
    }
    case Code::Binary: {
        const Variant& b = m_stack[--m_top];
        Variant& a = m_stack[m_top - 1];
        switch (instruction.op) {
        case ExprOperator::And:
            a = VarAnd(a, b);
            return;
        case ExprOperator::Or:
            a = VarOr(a, b);
            return;
        case ExprOperator::Add:
            a = VarAdd(a, b);
            return;
        case ExprOperator::Subtract:
            a = VarSubtract(a, b);
            return;
        case ExprOperator::Multiply:
            a = VarMultiply(a, b);
            return;
        case ExprOperator::Divide:
            a = VarDivide(a, b);
            return;
        case ExprOperator::Minimum:
            // On equality (and when unordered) both give the second operand.
            if (VarCompare(a, b) != VarRelation::Less) {
                a = b;
            }
            return;
        case ExprOperator::Maximum:
            if (VarCompare(a, b) != VarRelation::Greater) {
                a = b;
            }
            return;
        case ExprOperator::Like:
            a = Variant(LikeValues(a, b, false));
            return;
        default:
            a = Variant(SatisfiesComparison(instruction.op, CompareWithNulls(a, b)));
            return;
        }
    }
    case Code::CompareText: {
        const Variant& b = m_stack[--m_top];
        Variant& a = m_stack[m_top - 1];
        if (instruction.op == ExprOperator::Like) {
            a = Variant(LikeValues(a, b, instruction.caseInsensitive));
            return;
        }
        const bool equal = CompareNodeTextEqual(VarToStr(a), VarToStr(b),
                                                instruction.caseInsensitive, instruction.c);
        a = Variant(instruction.op == ExprOperator::Equal ? equal : !equal);
        return;
    }
    case Code::InTest: {
        const Variant& value = m_stack[--m_top];
        Variant& operand = m_stack[m_top - 1];
        if (CompareWithNulls(operand, value) == VarRelation::Equal) {
            operand = Variant(true);
            next = static_cast<std::size_t>(instruction.a);
        }
        return;
    }
    case Code::InEnd:
        m_stack[m_top - 1] = Variant(false);
        return;
    case Code::SkipIfDecided: {
        const Variant& first = m_stack[m_top - 1];
        const bool decides =
            first.IsNull() || (first.Type() == VarType::Boolean &&
                               first.AsBoolean() == (instruction.op == ExprOperator::Or));
        if (decides) {
            next = static_cast<std::size_t>(instruction.a);
        }
        return;
    }
    case Code::Call: {
        const auto count = static_cast<std::size_t>(instruction.b);
        Variant result = CallExprFunction(static_cast<ExprFunction>(instruction.a),
                                          &m_stack[m_top - count], count);
        m_top -= count;
        Push(std::move(result));
        if (count == 0) {
            m_nullMarker = false;
        }
        return;
    }
    case Code::Assign:
        Store(m_fields[static_cast<std::size_t>(instruction.a)], m_stack[m_top - 1]);
        return;
    default:
        return;
    }
}

// ---- the reader ----

TOxelExpressionTreeReader::TOxelExpressionTreeReader(TOxelCustomDataSet& dataSet,
                                                     std::string fieldName, ExpressionKind kind,
                                                     const FilterOptions& filterOptions,
                                                     std::string text)
    : m_dataSet(dataSet), m_text(std::move(text)) {
    if (kind == ExpressionKind::Filter) {
        m_options.caseInsensitive = filterOptions.caseInsensitive;
        m_options.noPartialCompare = filterOptions.noPartialCompare;
    }
    m_options.defaultExpression = kind == ExpressionKind::DefaultExpression;
    m_options.targetField = std::move(fieldName);
}

TOxelExpressionTreeReader::~TOxelExpressionTreeReader() = default;

void TOxelExpressionTreeReader::Compile() {
    if (m_tree) {
        return;
    }
    // Data fields are known by number, calculated and lookup fields by name.
    const ExprFieldResolver resolve =
        [this](std::string_view name) -> std::optional<ExprFieldInfo> {
        if (const Field* field = m_dataSet.FindField(name)) {
            return ExprFieldInfo{field->IsCalculatedOrLookup() ? 0 : field->FieldNo(),
                                 field->DataType()};
        }
        if (const FieldDef* def = m_dataSet.GetFieldDefs().Find(name)) {
            return ExprFieldInfo{def->FieldNo, def->DataType};
        }
        return std::nullopt;
    };
    m_tree = ParseExpression(m_text, m_options, resolve);
}

void TOxelExpressionTreeReader::SetOptimized(bool optimized) {
    m_optimized = optimized;
    m_program.reset();
}

void TOxelExpressionTreeReader::Compile(std::unique_ptr<ExprNode> tree) {
    m_program.reset();
    m_tree = std::move(tree);
}

TOxelExpressionTreeReader::Program& TOxelExpressionTreeReader::Prepared() {
    Compile();
    if (!m_program || !m_program->Matches()) {
        m_program.reset();
        m_program = std::make_unique<Program>(m_dataSet, *m_tree, m_optimized);
    }
    return *m_program;
}

Variant TOxelExpressionTreeReader::Evaluate() {
    return Prepared().Run(nullptr);
}

Variant TOxelExpressionTreeReader::EvaluateImage(std::string_view image) {
    return Prepared().RunImage(image);
}

Variant TOxelExpressionTreeReader::EvaluateRecord(const TOxelDBListItem& record) {
    Program& program = Prepared();
    if (!program.ReadsFieldObjects()) {
        return program.RunImage(record.Image());
    }
    m_dataSet.ViewStoredRecord(record);
    ScopeGuard endView([this] { m_dataSet.EndViewStoredRecord(); });
    return program.RunImage(record.Image());
}

} // namespace oxel
