#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// A program's parameters (the program path excluded) and the switch look-ups over them.
/// A switch matches a parameter that contains its name, ignoring case.
class CommandLine {
public:
    CommandLine() = default;
    explicit CommandLine(std::vector<std::string> parameters)
        : m_parameters(std::move(parameters)) {}
    static CommandLine FromArguments(int argc, const char* const* argv);
    /// The running process's own parameters.
    static CommandLine FromProcess();

    const std::vector<std::string>& Parameters() const { return m_parameters; }

    /// 1-based index of the first parameter that contains name; 0 when none does.
    int SwitchIndex(std::string_view name) const;
    bool HasSwitch(std::string_view name) const { return SwitchIndex(name) > 0; }
    /// Text after the first "=" of the first matching parameter (all of it without "=").
    std::string SwitchValue(std::string_view name) const;
    /// For the first parameter containing name + "=": the number in the 5 characters from
    /// position length(name) + 2 of the parameter; 0 when none or not a number.
    int SwitchNumber(std::string_view name) const;

private:
    std::vector<std::string> m_parameters;
};

} // namespace oxel
