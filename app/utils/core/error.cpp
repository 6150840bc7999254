#include "app/utils/core/error.h"

namespace utils {

Error Error::API(int64_t code, std::string message) {
    Error e(std::move(message));
    e.code_ = code;
    return e;
}

Error Error::Wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::Transient(std::string message) {
    Error e(std::move(message));
    e.transient_ = true;
    return e;
}

Error Error::markedTransient() && {
    transient_ = true;
    return std::move(*this);
}

bool Error::transient() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (e->transient_) return true;
    }
    return false;
}

std::optional<int64_t> Error::apiCode() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (e->code_) return e->code_;
    }
    return std::nullopt;
}

}  // namespace utils
