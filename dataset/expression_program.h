#pragma once

// The program a TOxelExpressionTreeReader compiles its tree into: instructions over a value
// stack, and the fields it reads, bound to the dataset's structure. Internal to the evaluator:
// expression_compiler.cpp binds and compiles, expression_tree_reader.cpp runs.

#include "dataset/expression_tree_reader.h"
#include "dataset/record_store.h"
#include "platform/field_type_traits.h"
#include "platform/variant_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class Field;

/// A slot's first bytes as a T; bytes the slot lacks read as zero.
template <typename T>
T SlotAs(const char* slot, std::size_t size) {
    T value{};
    std::memcpy(&value, slot, std::min(sizeof value, size));
    return value;
}

/// Types whose slots the program decodes itself (text types aside).
inline bool IsDecodedSlotType(std::int32_t dataType) {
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
inline bool IsScalarSlotType(std::int32_t dataType) {
    return IsDecodedSlotType(dataType) && dataType != ftBytes;
}

/// The compiled form of one expression for one structure of the dataset. Not to be shared
/// between threads: a run keeps its values on the program's stack.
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

} // namespace oxel
