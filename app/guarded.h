#pragma once

#include "platform/application_errors.h"

#include <exception>

namespace oxel::app {

/// A slot that runs handler and hands its errors to the application's error box: no exception
/// crosses Qt's event loop.
template <typename Handler>
auto Guarded(Handler handler) {
    return [handler](auto&&...) {
        try {
            handler();
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    };
}

} // namespace oxel::app
