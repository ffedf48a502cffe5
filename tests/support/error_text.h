#pragma once

#include "platform/exceptions.h"

#include <string>

namespace oxel::test {

/// What read takes from the Error that action throws; "no exception" when it throws none.
template <typename Error, typename Action, typename Read>
std::string FromError(Action action, Read read) {
    try {
        action();
    } catch (const Error& error) {
        return read(error);
    }
    return "no exception";
}

/// The message of the Error that action throws; "no exception" when it throws none.
template <typename Error = Exception, typename Action>
std::string ErrorText(Action action) {
    return FromError<Error>(action, [](const Error& error) { return std::string(error.what()); });
}

/// The cause of the Error that action throws (the message it rewraps; empty for none); "no
/// exception" when it throws none.
template <typename Error = Exception, typename Action>
std::string ErrorCause(Action action) {
    return FromError<Error>(action, [](const Error& error) { return error.Cause(); });
}

} // namespace oxel::test
