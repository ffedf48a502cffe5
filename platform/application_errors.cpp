/*
 * Routes errors that have no caller to one handler the program installs. Any exception is first
 * turned into a message, and the message goes to standard error when no handler is set.
 */
#include "platform/application_errors.h"

#include <iostream>

namespace oxel {
namespace {

ApplicationErrorHandler& InstalledHandler() {
    static ApplicationErrorHandler handler;
    return handler;
}

} // namespace

std::string ExceptionMessage(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
    }
    // A null pointer, and exceptions not derived from std::exception, both give this fixed text.
    return "Unknown error";
}

void HandleApplicationException(std::exception_ptr error) noexcept {
    try {
        const std::string message = ExceptionMessage(error);
        if (InstalledHandler()) {
            InstalledHandler()(message);
        } else {
            std::cerr << message << '\n';
        }
    } catch (...) {
        // A failing handler must not take the program down with it.
    }
}

void InstallApplicationErrorHandler(ApplicationErrorHandler handler) {
    InstalledHandler() = std::move(handler);
}

} // namespace oxel
