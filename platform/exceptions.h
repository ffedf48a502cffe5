#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace oxel {

/// Root of every error the system raises; what() is the system's text, verbatim.
///
/// An error that rewraps a lower one into the system's text keeps the lower one's message as
/// its cause, so that the text stays fixed and the reason is not lost.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    Exception(const std::string& message, const std::string& cause)
        : std::runtime_error(message), m_cause(std::make_shared<const std::string>(cause)) {}

    /// The message of the error this one was raised for; empty when there is none.
    const std::string& Cause() const {
        static const std::string none;
        return m_cause ? *m_cause : none;
    }

private:
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const std::string> m_cause;
};

/// Errors of the dataset framework and of the datasets built on it.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class EOxelSQLException : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

class EOxelBookMarkError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

/// Malformed messages: bad token, too many fields, bad field type or layout.
class EStringLineException : public Exception {
public:
    using Exception::Exception;
};

class EOxelParamException : public Exception {
public:
    using Exception::Exception;
};

class EDESError : public Exception {
public:
    using Exception::Exception;
};

class ELzrw1Exception : public Exception {
public:
    using Exception::Exception;
};

class ESocketError : public Exception {
public:
    using Exception::Exception;
};

class EOxelConnectException : public Exception {
public:
    using Exception::Exception;
};

class EUserDefinedEncComp : public Exception {
public:
    using Exception::Exception;
};

/// An update or patcher that is not trusted, or too large: nothing of it is saved or started.
class EUpdateRefused : public Exception {
public:
    using Exception::Exception;
};

/// Text that does not convert to the number or date asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

/// A variant read as a type it cannot be converted to.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

/// Stream reads past the end, files that cannot be opened or written.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

/// Malformed dataset stream: "Invalid property value" for an unexpected tag, "Stream read error"
/// for a stream that ends too soon.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

/// An index outside a list's bounds.
class EListError : public Exception {
public:
    using Exception::Exception;
};

} // namespace oxel
