#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace utils {

// The error value of every fallible operation. Its message travels unchanged to the UI; a site
// refusal also carries the site's error code, and a wrapping error keeps the error it wraps.
class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A refusal by the site (error envelope): the text is the site's message.
    static Error API(int64_t code, std::string message);
    // "<context>: <cause text>", keeping the cause for apiCode() and root().
    static Error Wrap(std::string_view context, Error cause);
    // A failure that may pass if the same request is tried again later: the connection could not be
    // made or broke off, or the server answered with a 5xx status.
    static Error Transient(std::string message);

    const std::string& message() const { return message_; }
    // The site's error code of the first API error in the chain, if any.
    std::optional<int64_t> apiCode() const;
    bool isAPI() const { return apiCode().has_value(); }
    // Whether this error or one it wraps is transient.
    bool transient() const;
    // The same error, marked transient.
    Error markedTransient() &&;
    const Error* cause() const { return cause_.get(); }

    friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

  private:
    std::string message_;
    std::optional<int64_t> code_;
    bool transient_ = false;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
    return std::unexpected(std::move(error));
}

}  // namespace utils
