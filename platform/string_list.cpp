/*
 * Holds lines in a vector behind index-checked access; Text and SetText convert between the list
 * and one string with line breaks.
 */
#include "platform/string_list.h"

#include "platform/convert.h"
#include "platform/exceptions.h"

namespace oxel {

void StringList::CheckIndex(int index, int limit) const {
    // The limit is exclusive: Count for access and delete, Count + 1 for insert, which allows
    // inserting at the end.
    if (index < 0 || index >= limit) {
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
}

const std::string& StringList::operator[](int index) const {
    CheckIndex(index, Count());
    return m_lines[static_cast<std::size_t>(index)];
}

std::string& StringList::operator[](int index) {
    CheckIndex(index, Count());
    return m_lines[static_cast<std::size_t>(index)];
}

void StringList::Insert(int index, std::string line) {
    CheckIndex(index, Count() + 1);
    m_lines.insert(m_lines.begin() + index, std::move(line));
}

void StringList::Delete(int index) {
    CheckIndex(index, Count());
    m_lines.erase(m_lines.begin() + index);
}

int StringList::IndexOf(std::string_view text) const {
    for (int i = 0; i < Count(); ++i) {
        // A linear scan where the first match wins, so later duplicate lines are never returned.
        if (SameText(m_lines[static_cast<std::size_t>(i)], text)) {
            return i;
        }
    }
    return -1;
}

std::string StringList::Text() const {
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        // Every line, the last one too, ends in CR LF; an empty list gives empty text.
        text += "\r\n";
    }
    return text;
}

void StringList::SetText(std::string_view text) {
    m_lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) {
            m_lines.emplace_back(text.substr(start));
            break;
        }
        // Adjacent breaks keep an empty line between them: "a\n\nb" gives "a", "", "b".
        m_lines.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
        // CR followed by LF is one break, while LF followed by CR is two. "a\r\n" gives the single
        // line "a", because start then reaches the end.
        if (text[stop] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

} // namespace oxel
