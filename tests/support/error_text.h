#pragma once

#include "platform/exceptions.h"

#include <string>

namespace oxel::test {

/// The message of the Error that action throws; "no exception" when it throws none.
template <typename Error = Exception, typename Action>
std::string ErrorText(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "no exception";
}

} // namespace oxel::test
