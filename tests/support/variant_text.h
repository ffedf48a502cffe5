#pragma once

#include "platform/exceptions.h"
#include "platform/variant.h"

#include <functional>
#include <string>

namespace oxel::test {

/// What evaluate gives, as "<type> <text>" ("Null" for NULL), or "error: <message>" for the
/// Exception it throws: one string that tables of expected values can hold.
inline std::string VariantText(const std::function<Variant()>& evaluate) {
    try {
        const Variant value = evaluate();
        if (value.IsNull()) {
            return "Null";
        }
        return std::string(VarTypeName(value.Type())) + " " + value.AsString();
    } catch (const Exception& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace oxel::test
