#pragma once

#include <string>
#include <vector>

namespace oxel {

/// One record constraint: expressions every posted record must satisfy.
struct CheckConstraint {
    std::string CustomConstraint;
    std::string ImportedConstraint;
    std::string ErrorMessage;
    bool FromDictionary = true;
};

/// The dataset's record constraints, in order.
class CheckConstraints {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    CheckConstraint& operator[](int index) { return m_items.at(static_cast<std::size_t>(index)); }
    const CheckConstraint& operator[](int index) const {
        return m_items.at(static_cast<std::size_t>(index));
    }
    CheckConstraint& Add() { return m_items.emplace_back(); }
    void Clear() { m_items.clear(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<CheckConstraint> m_items;
};

} // namespace oxel
