#pragma once

// The program-wide handler for errors that have no caller to go to: exceptions raised while an
// event loop delivers an event, a blob stream that fails to write back when it is destroyed.
// The desktop program shows them in an error box, the command line prints them.

#include <exception>
#include <functional>
#include <string>

namespace oxel {

using ApplicationErrorHandler = std::function<void(const std::string& message)>;

/// Hands the error to the installed handler; never throws.
void HandleApplicationException(std::exception_ptr error) noexcept;
/// Installs handler for the whole program; an empty handler restores the default (standard error).
void InstallApplicationErrorHandler(ApplicationErrorHandler handler);
/// The error's message: what() for standard exceptions, a fixed text otherwise.
std::string ExceptionMessage(std::exception_ptr error);

} // namespace oxel
