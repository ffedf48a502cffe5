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
#include "dataset/expression_program.h"
#include "dataset/framework/field.h"
#include "platform/date_time.h"
#include "platform/field_type_traits.h"
#include "platform/scope_guard.h"

#include <algorithm>

namespace oxel {
namespace {

/// A slot's value in the variant type of the field's family (text types excepted).
Variant DecodeSlot(std::int32_t dataType, const char* slot, std::size_t size) {
    // Boolean slots are 16-bit, with any nonzero value meaning true. Date slots hold a 32-bit
    // value that is built into a time stamp alongside a zero before conversion. Date-time slots
    // hold a millisecond count as a double. Time slots hold a 32-bit count divided by MSecsPerDay.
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

} // namespace

// ---- running ----

TOxelExpressionTreeReader::Program::Raw
TOxelExpressionTreeReader::Program::Read(const BoundField& field) {
    // With an image, presence comes from the field's bit in the presence bitmap, and a zero mask
    // counts as absent. Bytes point straight into the image at the slot's offset. Without an
    // image, the field object copies its data into m_scratch, and GetData's result gives presence.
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
        // An absent slot is NULL whatever its bytes are. Text slot types become strings from the
        // raw text and skip DecodeSlot.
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
            // In an image, a blob slot holds a 32-bit id that is looked up in the dataset's blob
            // store, with the store index one-based. An id the store does not know gives an empty
            // string, not NULL.
            const MemoryStream* content = m_dataSet.Blobs().FindBlob(
                SlotAs<std::int32_t>(raw.bytes, raw.size), field.storeIndex + 1);
            return Variant(content != nullptr ? content->Bytes() : std::string());
        }
        // Without an image, the blob is read through the field object, as calculated and lookup
        // fields are.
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
        // Only these variant types get special handling. Strings and the rest fall through to
        // SetAsVariant.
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
    // A null image means every field is read through its field object. Each run resets the stack
    // top and the null marker, so a program can run again and again.
    m_image = image;
    m_top = 0;
    m_nullMarker = false;
    std::size_t next = 0;
    while (next < m_code.size()) {
        const Instruction& instruction = m_code[next++];
        // Codes at or above CompareFieldConstant are the fused forms. Execute may move next
        // forward to skip instructions.
        if (instruction.code >= Code::CompareFieldConstant) {
            ExecuteFused(instruction);
        } else {
            Execute(instruction, next);
        }
    }
    // The program's result is the value left at the bottom of the stack. It is moved out, and the
    // next run overwrites it.
    return std::move(m_stack[0]);
}

Variant TOxelExpressionTreeReader::Program::RunImage(std::string_view image) {
    const auto length = static_cast<std::size_t>(m_recordLength);
    // A shorter image is zero-padded to the record length. Slots and presence bits past its end
    // then read as zeros, so fields whose bits fall there read as NULL.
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
        // Starting at Less makes a NULL field compare as "less" from either side. This is the
        // three-way rule for exactly one NULL, so every comparison operator still yields a
        // boolean.
        VarRelation relation = VarRelation::Less;
        if (raw.present && IsTextSlotType(field.dataType)) {
            // Text slots are compared as text straight from the image, with no Variant built.
            relation = instruction.constantFirst ? VarCompareText(constant.text, raw.Text())
                                                 : VarCompareText(raw.Text(), constant.text);
        } else if (raw.present) {
            const Variant value = DecodeSlot(field.dataType, raw.bytes, raw.size);
            relation = instruction.constantFirst ? CompareWithNulls(constant.value, value)
                                                 : CompareWithNulls(value, constant.value);
        }
        Push(Variant(SatisfiesComparison(instruction.op, relation)));
        // This leaves the marker as the unfused sequence would. With the field read last (constant
        // first) it reflects the field's NULL. With the constant read last, the marker is cleared.
        m_nullMarker = instruction.constantFirst && !raw.present;
        return;
    }
    case Code::CompareTextFieldConstant: {
        const Raw raw = Read(m_fields[static_cast<std::size_t>(instruction.a)]);
        // Here a NULL text field compares as empty text.
        const std::string_view text = raw.present ? raw.Text() : std::string_view();
        const bool equal =
            CompareNodeTextEqual(text, m_constants[static_cast<std::size_t>(instruction.b)].text,
                                 instruction.caseInsensitive, instruction.c);
        // Any operator other than Equal gives the negated result.
        Push(Variant(instruction.op == ExprOperator::Equal ? equal : !equal));
        m_nullMarker = instruction.constantFirst && !raw.present;
        return;
    }
    case Code::LikeFieldConstant: {
        const Raw raw = Read(m_fields[static_cast<std::size_t>(instruction.a)]);
        // A NULL field never matches the pattern. The marker is cleared because the pattern
        // constant is the last operand read.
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
            // The IN list is c consecutive constants starting at index b. A NULL field leaves
            // found false.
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
        // A field counts as blank when it is NULL, or when it is a text slot with empty text. This
        // is the same rule the Unary IS NULL applies.
        const bool blank = !raw.present || (IsTextSlotType(field.dataType) && raw.Text().empty());
        Push(Variant(instruction.op == ExprOperator::IsNull ? blank : !blank));
        // The marker is set exactly as LoadField would set it for this field.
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
        // The marker follows the loaded value, so a following IS NULL sees whether this field was
        // NULL.
        m_nullMarker = m_stack[m_top - 1].IsNull();
        return;
    case Code::Raise:
        throw EDatabaseError(m_messages[static_cast<std::size_t>(instruction.a)]);
    case Code::Unary: {
        // Unary operators replace the top of the stack in place. IS NULL and IS NOT NULL also read
        // the marker left by the operand's evaluation.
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
            // Every other unary operator is treated as arithmetic negation.
            value = VarNegate(value);
            return;
        }
    }
    case Code::Binary: {
        // Popping only moves m_top, so b still refers to the popped slot's value while a, the new
        // top, is overwritten with the result.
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
            // Keeps a only when it is greater. Equal or unordered operands give b, as with MIN.
            if (VarCompare(a, b) != VarRelation::Greater) {
                a = b;
            }
            return;
        case ExprOperator::Like:
            a = Variant(LikeValues(a, b, false));
            return;
        default:
            // Every remaining operator is a comparison. It goes through the three-way rules with
            // NULLs and always leaves a boolean.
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
        // Both operands are turned into text first. Field c carries the partial length, and the
        // case flag comes from the instruction, unlike the plain LIKE in Binary, which always
        // passes false.
        const bool equal = CompareNodeTextEqual(VarToStr(a), VarToStr(b),
                                                instruction.caseInsensitive, instruction.c);
        a = Variant(instruction.op == ExprOperator::Equal ? equal : !equal);
        return;
    }
    case Code::InTest: {
        const Variant& value = m_stack[--m_top];
        Variant& operand = m_stack[m_top - 1];
        // Each test pops one list value. On a match, the operand becomes true and execution jumps
        // to a. On no match, the operand stays for the next test.
        if (CompareWithNulls(operand, value) == VarRelation::Equal) {
            operand = Variant(true);
            next = static_cast<std::size_t>(instruction.a);
        }
        return;
    }
    case Code::InEnd:
        // Reached only when no test jumped past it, so the operand is replaced by false.
        m_stack[m_top - 1] = Variant(false);
        return;
    case Code::SkipIfDecided: {
        const Variant& first = m_stack[m_top - 1];
        // A NULL first operand always decides. A boolean decides when it equals (op == Or), that
        // is, False for AND and True for OR. When it decides, the jump leaves the first operand as
        // the result.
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
        // The arguments are the top count stack slots, passed as a pointer to the first. They are
        // popped and replaced by the single result.
        Variant result = CallExprFunction(static_cast<ExprFunction>(instruction.a),
                                          &m_stack[m_top - count], count);
        m_top -= count;
        Push(std::move(result));
        // With arguments, the marker stays as the last argument left it. Only a call without
        // arguments clears it.
        if (count == 0) {
            m_nullMarker = false;
        }
        return;
    }
    case Code::Assign:
        // The assigned value stays on the stack, so it is also the program's result.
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
    // Case-insensitivity and the partial-compare option are taken only for filters. Other kinds
    // keep the parser option defaults.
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
        // A field found on the dataset takes precedence over a field definition. Calculated and
        // lookup fields report field number 0. A name found in neither place gives nullopt, and
        // the parser decides what that means.
        if (const Field* field = m_dataSet.FindField(name)) {
            return ExprFieldInfo{field->IsCalculatedOrLookup() ? 0 : field->FieldNo(),
                                 field->DataType()};
        }
        if (const FieldDef* def = m_dataSet.GetFieldDefs().Find(name)) {
            return ExprFieldInfo{def->FieldNo, def->DataType};
        }
        return std::nullopt;
    };
    // Once m_tree is set, later calls return at once, so the text is parsed at most once.
    m_tree = ParseExpression(m_text, m_options, resolve);
}

void TOxelExpressionTreeReader::SetOptimized(bool optimized) {
    m_optimized = optimized;
    // Dropping the program makes the next evaluation rebuild it in the chosen form.
    m_program.reset();
}

void TOxelExpressionTreeReader::Compile(std::unique_ptr<ExprNode> tree) {
    // Both the program and the tree are replaced. Because m_tree is then set, Compile() never
    // parses m_text over it.
    m_program.reset();
    m_tree = std::move(tree);
}

TOxelExpressionTreeReader::Program& TOxelExpressionTreeReader::Prepared() {
    Compile();
    // A program is rebuilt when there is none or when Matches() is false. It is built over
    // *m_tree, so m_tree must outlive it.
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
    // When no field objects are read, the image alone is enough and the dataset's view stays
    // untouched.
    if (!program.ReadsFieldObjects()) {
        return program.RunImage(record.Image());
    }
    m_dataSet.ViewStoredRecord(record);
    // The guard ends the view even when evaluation throws.
    ScopeGuard endView([this] { m_dataSet.EndViewStoredRecord(); });
    return program.RunImage(record.Image());
}

} // namespace oxel
