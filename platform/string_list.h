#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// An ordered list of byte strings whose text form puts CR LF after every line.
class StringList {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> lines) : m_lines(lines) {}

    int Count() const { return static_cast<int>(m_lines.size()); }
    /// Throws EListError "List index out of bounds (<index>)" outside 0..Count-1.
    const std::string& operator[](int index) const;
    std::string& operator[](int index);

    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    void Insert(int index, std::string line);
    void Delete(int index);
    void Clear() { m_lines.clear(); }
    /// The first line equal to text, ignoring ASCII case; -1 when none.
    int IndexOf(std::string_view text) const;

    /// Every line followed by CR LF.
    std::string Text() const;
    /// Splits at CR LF, CR or LF; a final line break does not start another line.
    void SetText(std::string_view text);

    auto begin() const { return m_lines.begin(); }
    auto end() const { return m_lines.end(); }
    bool operator==(const StringList&) const = default;

private:
    void CheckIndex(int index, int limit) const;

    std::vector<std::string> m_lines;
};

} // namespace oxel
