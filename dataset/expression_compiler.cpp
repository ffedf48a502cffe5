// Binding the fields an expression reads to the dataset's structure, and compiling its tree
// into the program: operand chains in loops, fused forms for a field beside constants, and
// the second operand of AND / OR skipped where that cannot change the result.

#include "dataset/custom_data_set.h"
#include "dataset/expression_functions.h"
#include "dataset/expression_program.h"
#include "dataset/framework/field.h"
#include "dataset/record_layout.h"
#include "platform/field_type_traits.h"

#include <algorithm>

namespace oxel {
namespace {

/// Binary operators the program evaluates from both operands' values.
bool IsValueOperator(ExprOperator op) {
    // And and Or are listed here with the arithmetic ones. Every comparison operator also counts,
    // through the default case.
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

// ---- binding fields ----

void TOxelExpressionTreeReader::Program::Bind() {
    // Bind takes a snapshot of the store and its layout, which Matches later compares against.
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
    // A different store, field count, record length, bitmap offset or number of store fields makes
    // the compiled program not match.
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
        // Each bound field must still be the same object at the same index of Fields.
        if (fields[static_cast<std::size_t>(bound.fieldIndex)] != bound.field) {
            return false;
        }
        // A store description exists only when Resolve found a store, and store equals m_store
        // here, so store is not null.
        if (bound.storeIndex >= 0) {
            // The offset, size and type stored with the binding must equal the current description
            // of that field.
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
    // A positive fieldNo selects a data field by number, skipping calculated and lookup fields.
    // Otherwise the field is found by name.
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
                    // FieldByName is called only for the message of the exception it raises for a
                    // missing name.
                    m_dataSet.FieldByName(node.name);
                } catch (const Exception& missing) {
                    *error = missing.what();
                }
            }
            return -1;
        }
    }
    // A field already bound returns its first index, so each field is bound once however often the
    // expression names it.
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].field == found) {
            return static_cast<int>(i);
        }
    }
    BoundField bound{};
    bound.field = found;
    // The field's position in Fields, which Matches checks against the same object later.
    bound.fieldIndex =
        static_cast<int>(std::find(fields.begin(), fields.end(), found) - fields.begin());
    // By default a field is read through its field object. The checks below may change that to
    // Blob or Slot access.
    bound.access = Access::FieldObject;
    bound.storeIndex = -1;
    bound.dataType = found->DataType();
    const int number = found->FieldNo();
    // A store description is used only for data fields whose number falls within the store's field
    // count.
    if (!found->IsCalculatedOrLookup() && m_store != nullptr && number >= 1 &&
        number <= m_storeFieldCount) {
        const TOxelFieldItem& item = m_store->Fields()[number - 1];
        bound.stored = item;
        bound.storeIndex = number - 1;
        bound.dataType = item.DataType;
        // A description that does not fit the image (a stream of another layout) reads what
        // lies within it: a slot outside is empty, a slot past the end is cut there.
        const std::int64_t length = m_recordLength;
        // Clamped to the image. With a length of 100, offset 96 and size 8 give offset 96 and size
        // 4; offset 120 gives offset 100 and size 0.
        const std::int64_t begin = std::clamp<std::int64_t>(item.Offset, 0, length);
        const std::int64_t end =
            std::clamp<std::int64_t>(std::int64_t{item.Offset} + item.Size, begin, length);
        bound.offset = static_cast<std::int32_t>(begin);
        bound.size = static_cast<std::int32_t>(end - begin);
        // Field number n uses bit (n-1)%8 of its presence byte, so field 10 uses bit 1. The mask
        // is 0 when that byte lies past the image.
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
        // Only FieldObject access sets the flag. Blob access leaves it as it was.
        m_readsFieldObjects = m_readsFieldObjects || bound.access == Access::FieldObject;
    }
    // The scratch buffer grows to the largest DataSize bound so far plus one byte, which leaves
    // room for a text terminator.
    m_scratch.resize(std::max(m_scratch.size(), found->DataSize() + 1));
    m_fields.push_back(bound);
    return static_cast<int>(m_fields.size() - 1);
}

// ---- compiling ----

int TOxelExpressionTreeReader::Program::Add(Instruction instruction, int stackEffect) {
    // The depth counts values on the stack: a push is +1 and a binary operation is -1. For a + b
    // the depth goes 1, 2, then 1, so m_maxDepth is 2.
    m_code.push_back(instruction);
    m_depth += stackEffect;
    m_maxDepth = std::max(m_maxDepth, m_depth);
    return static_cast<int>(m_code.size() - 1);
}

int TOxelExpressionTreeReader::Program::Constant(const Variant& value) {
    // String constants keep their text next to the value.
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
    // Only field nodes bound with Slot access qualify. Resolve still binds any field it finds,
    // even one that then yields -1.
    if (node == nullptr || node->kind != ExprNodeKind::Field) {
        return -1;
    }
    const int field = Resolve(*node, nullptr);
    return field >= 0 && m_fields[static_cast<std::size_t>(field)].access == Access::Slot ? field
                                                                                          : -1;
}

// Constants, slot fields and safe boolean expressions can be read without failing.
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
        // Only a boolean constant counts. A number or text constant does not.
        return node->value.Type() == VarType::Boolean;
    case ExprNodeKind::Unary:
        if (operands.size() != 1) {
            return false;
        }
        // IS NULL and IS NOT NULL are safe when their operand is.
        if (node->op == ExprOperator::IsNull || node->op == ExprOperator::IsNotNull) {
            return Safe(operands[0].get());
        }
        return node->op == ExprOperator::Not && SafeBoolean(operands[0].get());
    case ExprNodeKind::Compare:
        // Compare nodes are safe only for =, <> and LIKE with two safe operands.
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
            // IN is safe only with a safe first operand and a list whose values are all safe.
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
        // An unknown field compiles to a Raise carrying Resolve's message, so the error appears
        // when the program runs, not when it compiles.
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
            // Compare nodes support only =, <> and LIKE. Any other operator compiles to a Raise.
            EmitRaise("Missing Extended Expression Eval: " +
                      std::to_string(static_cast<int>(node.op)));
            return;
        }
        if (node.operands.size() != 2 || !node.operands[0] || !node.operands[1]) {
            // A malformed Compare node falls through to the Raise below.
            break;
        }
        if (EmitFused(node)) {
            return;
        }
        // Only the second operand, the last one evaluated, receives markerNeeded. CompareText
        // takes two values and leaves one.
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
    // Only these four unary operators are compiled.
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
    // IS NULL and IS NOT NULL always pass markerNeeded as true to their operand.
    Emit(*node.operands[0], markerNeeded || testsNull);
    // A unary operation replaces the top value, so the depth does not change.
    Add({Code::Unary, op}, 0);
}

void TOxelExpressionTreeReader::Program::EmitBinary(const ExprNode& node, bool markerNeeded) {
    // Assign is compiled apart from the value operators.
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
    // The whole node may compile to one fused instruction.
    if (EmitFused(node)) {
        return;
    }
    // A chain of first operands (a OR b OR c ...) is compiled in a loop, not by recursion.
    std::vector<const ExprNode*> chain{&node};
    // For ((a OR b) OR c) the chain is [OR c, OR b]. a is emitted, then b with its OR, then c with
    // its OR. The loop stops at a first operand that would fuse; EmitFused with false only checks,
    // so Emit compiles that operand later.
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
        // Only the outermost link, the original node, receives markerNeeded.
        EmitSecondOperand(**link, *link == &node && markerNeeded);
    }
}

/// A binary node's second operand and the operation, its first operand's value on the stack.
void TOxelExpressionTreeReader::Program::EmitSecondOperand(const ExprNode& node,
                                                           bool markerNeeded) {
    const ExprNode& second = *node.operands[1];
    // A value that is not a list counts as a list of one, and null list entries are skipped.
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
            // Each InTest takes one value off the stack.
            tests.push_back(Add({Code::InTest}, -1));
        }
        Add({Code::InEnd}, 0);
        for (const int test : tests) {
            // Every InTest is patched to jump to just past InEnd. For x IN (1, 2) the code is x,
            // 1, InTest, 2, InTest, InEnd, and both tests get 6.
            m_code[static_cast<std::size_t>(test)].a = static_cast<int>(m_code.size());
        }
        return;
    }
    const bool logic = node.op == ExprOperator::And || node.op == ExprOperator::Or;
    int skip = -1;
    // The skip is emitted only when optimizing, for AND and OR, when no marker is needed and the
    // second operand can neither fail nor give a non-boolean. Skipping it then cannot change the
    // result.
    if (m_optimized && logic && !markerNeeded && SafeBoolean(&second)) {
        skip = Add({Code::SkipIfDecided, node.op}, 0);
    }
    Emit(second, markerNeeded);
    Add({Code::Binary, node.op}, -1);
    if (skip >= 0) {
        // The skip jumps to just past the Binary instruction.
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
    // Null operands are skipped and not counted. Only the last position receives markerNeeded, so
    // a null last operand means none gets it.
    for (std::size_t i = 0; i < node.operands.size(); ++i) {
        if (node.operands[i]) {
            Emit(*node.operands[i], markerNeeded && i + 1 == node.operands.size());
            ++count;
        }
    }
    // The arguments are already emitted when the name is looked up, so an unknown function raises
    // after its arguments are evaluated.
    const ExprFunctionInfo* info = FindExprFunction(node.name);
    if (info == nullptr) {
        EmitRaise("Unknown function call:" + node.name);
        return;
    }
    // An argument count outside the function's least and most raises.
    if (count < info->least || count > info->most) {
        EmitRaise("Wrong number of arguments to function " + node.name);
        return;
    }
    // A call takes count values and leaves one. Three arguments give a depth change of -2.
    Add({Code::Call, ExprOperator::Function, false, false, static_cast<int>(info->function), count},
        1 - count);
}

void TOxelExpressionTreeReader::Program::EmitAssign(const ExprNode& node) {
    // The second operand is the target field and the first is the value.
    const ExprNode* target = node.operands.size() == 2 ? node.operands[1].get() : nullptr;
    if (target == nullptr || target->kind != ExprNodeKind::Field) {
        EmitRaise("Expecting Field node");
        return;
    }
    if (!node.operands[0]) {
        EmitRaise("Missing nodeType Expression Eval: 0");
        return;
    }
    // The value is compiled first. Assign leaves the depth unchanged.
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
    // Without optimization nothing is fused, and the caller compiles the node operand by operand.
    if (!m_optimized) {
        return false;
    }
    auto constant = [](const ExprNode* n) {
        // Null constants never fuse.
        return n != nullptr && n->kind == ExprNodeKind::Constant && !n->value.IsNull();
    };
    auto textConstant = [&](const ExprNode* n) {
        return constant(n) && n->value.Type() == VarType::String;
    };
    // Text fields pair with text constants; numbers, booleans and dates with other constants.
    auto pairs = [&](int field, const ExprNode* value) {
        // A text slot pairs only with a text constant. A scalar slot pairs with any non-null,
        // non-text constant.
        return IsTextSlot(field)
                   ? textConstant(value)
                   : IsScalarSlotType(m_fields[static_cast<std::size_t>(field)].dataType) &&
                         constant(value) && !textConstant(value);
    };
    Instruction fused{Code::Raise};
    if (node.kind == ExprNodeKind::Unary) {
        const int field = SlotField(node.operands[0].get());
        // Unary nodes fuse only for IS NULL and IS NOT NULL on a slot field.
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
        // The constant may stand on either side: for 5 < Qty, constantFirst is true and is
        // recorded in the instruction. When both sides are slot fields, the left one is taken as
        // the field, and the right one then fails the constant test.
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
            // LIKE fuses only with the field first and a text constant as the pattern. The case
            // flag comes only from a Compare node.
            if (constantFirst || !IsTextSlot(field) || !textConstant(value)) {
                return false;
            }
            const bool caseInsensitive = node.kind == ExprNodeKind::Compare && node.caseInsensitive;
            fused = {Code::LikeFieldConstant, node.op, caseInsensitive, false, field};
        } else if (node.op == ExprOperator::In) {
            // IN fuses only with the field first and a non-empty list whose every item pairs with
            // it.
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
        // With emit false nothing is added, not even constants, so EmitBinary's chain loop can
        // test a node without changing the program.
        if (emit) {
            if (fused.code == Code::InFieldConstants) {
                // The list values are stored as consecutive constants: b is the first one's index,
                // and the last field holds their count.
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
        // Every fused form leaves one value on the stack.
        Add(fused, 1);
    }
    return true;
}

} // namespace oxel
