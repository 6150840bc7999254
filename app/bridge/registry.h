#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/bridge/codec.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// The bridge between the UI and the backend: bound methods by name ("auth.Service.Login",
// "app.App.GetVersion"), each behind a typed handler that decodes the JSON arguments in declared
// order, calls the method and encodes what it returns.
namespace bridge {

// Takes the argument list (a JSON array) and appends the result's JSON text to `out`, or gives the
// error text of the reply.
using Handler = std::function<utils::Status(const utils::json& args, std::string& out)>;

namespace detail {

template <typename R>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Calls `fn` with the decoded arguments and appends the outcome's text to `out`: nothing -> null, a
// Status -> null or its error, a Result -> its value or its error, anything else -> its JSON form.
template <typename R, typename Fn, typename Tuple>
utils::Status invokeEncoded(Fn& fn, Tuple& args, std::string& out) {
    if constexpr (std::is_void_v<R>) {
        std::apply(fn, args);
        out += "null";
    } else if constexpr (IsExpected<R>::value) {
        R result = std::apply(fn, args);
        if (!result) return utils::Fail(result.error());
        if constexpr (std::is_void_v<typename R::value_type>)
            out += "null";
        else
            codec::encodeTo(out, *result);
    } else {
        codec::encodeTo(out, std::apply(fn, args));
    }
    return {};
}

template <size_t I, typename Tuple>
utils::Status decodeArgs(const utils::json& args, Tuple& out) {
    if constexpr (I == std::tuple_size_v<Tuple>) {
        return {};
    } else {
        using T = std::tuple_element_t<I, Tuple>;
        const std::string label = "argument " + std::to_string(I + 1) + ": ";
        if (I >= args.size()) return utils::Fail(label + "missing, expected " + codec::typeName<T>());
        if (utils::Status s = codec::decode(args[I], std::get<I>(out)); !s)
            return utils::Fail(label + s.error().message());
        return decodeArgs<I + 1>(args, out);
    }
}

// The argument list must be an array of exactly as many values as the method declares.
template <typename Tuple>
utils::Status decodeArgList(const utils::json& args, Tuple& out) {
    static const utils::json none = utils::json::array();
    const utils::json& list = args.is_null() ? none : args;
    if (!list.is_array()) return utils::Fail("arguments must be a list");
    if (list.size() > std::tuple_size_v<Tuple>)
        return utils::Fail("too many arguments: got " + std::to_string(list.size()) + ", expected " +
                           std::to_string(std::tuple_size_v<Tuple>));
    return decodeArgs<0>(list, out);
}

}  // namespace detail

// A handler for `fn(Args...)`: parameters are taken by value after decay (const std::string& reads
// as std::string).
template <typename R, typename... Args>
Handler MakeHandler(std::function<R(Args...)> fn) {
    return [fn = std::move(fn)](const utils::json& args, std::string& out) -> utils::Status {
        std::tuple<std::decay_t<Args>...> decoded;
        if (utils::Status s = detail::decodeArgList(args, decoded); !s) return s;
        auto call = [&fn](auto&... a) -> R { return fn(a...); };
        return detail::invokeEncoded<R>(call, decoded, out);
    };
}

class Registry {
  public:
    // Replaces an earlier handler of the same name.
    void Add(std::string name, Handler handler);

    // Binds a member function of an object that outlives the registry.
    template <typename T, typename R, typename... Args>
    void Bind(std::string name, T& object, R (T::*method)(Args...)) {
        Add(std::move(name), MakeHandler(std::function<R(Args...)>(
                                 [&object, method](Args... a) -> R { return (object.*method)(a...); })));
    }

    // Runs the named method, appending its result's JSON text to `out`: "unknown method: NAME" when
    // nothing is bound under the name.
    utils::Status Call(std::string_view name, const utils::json& args, std::string& out) const;

    bool Has(std::string_view name) const;
    std::vector<std::string> Names() const;  // ascending

  private:
    // Filled while the program starts, before the first call; read-only afterwards.
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace bridge
