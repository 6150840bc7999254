#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// Turning bridge arguments (JSON values from the UI) into the C++ parameters of a bound method, and
// its result back into JSON. Records are found through their FromJSON / ToJSON functions, declared
// beside the record in its own namespace.
namespace bridge {

// Members of every reply keep their declared order: records are written field by field, maps sorted.
using Value = utils::ordered_json;

namespace codec {

template <typename T>
concept HasFromJSON = requires(const utils::json& v, T& out) {
    { FromJSON(v, out) } -> std::same_as<utils::Status>;
};

template <typename T>
concept HasToJSON = requires(const T& v) {
    ToJSON(v);
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// The name a type error reports: "argument 2: expected string".
template <typename T>
std::string typeName() {
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "integer";
    else if constexpr (std::is_same_v<T, double>)
        return "number";
    else if constexpr (std::is_same_v<T, utils::json>)
        return "any value";
    else if constexpr (IsVector<T>::value)
        return "list of " + typeName<typename T::value_type>();
    else
        return "object";
}

// An integral JSON number within [lo, hi]. Integral floats (3.0) are taken: script numbers carry no
// integer type. Fractions and out-of-range values are refused rather than cut.
inline std::optional<int64_t> integral(const utils::json& v, int64_t lo, int64_t hi) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(hi)) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        const int64_t n = v.get<int64_t>();
        if (n < lo || n > hi) return std::nullopt;
        return n;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 itself is not representable in int64; the bound is exclusive.
        if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo) ||
            d >= static_cast<double>(hi) + 1.0)
            return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

// Decodes one value; false when its JSON type does not fit. Null reads as the zero value, as the
// UI's script sends null for an unset optional value.
template <typename T>
utils::Status decode(const utils::json& v, T& out) {
    const auto wrongType = [] { return utils::Fail("expected " + typeName<T>()); };
    if constexpr (std::is_same_v<T, utils::json>) {
        out = v;
        return {};
    } else {
        if (v.is_null()) {
            out = T{};
            return {};
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return wrongType();
            out = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) return wrongType();
            out = v.get<bool>();
        } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, int64_t>) {
            const auto n = integral(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
            if (!n) return wrongType();
            out = static_cast<T>(*n);
        } else if constexpr (std::is_same_v<T, double>) {
            if (!v.is_number()) return wrongType();
            out = v.get<double>();
        } else if constexpr (IsVector<T>::value) {
            if (!v.is_array()) return wrongType();
            T items(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                if (!decode(v[i], items[i])) return wrongType();
            }
            out = std::move(items);
        } else if constexpr (HasFromJSON<T>) {
            if (!v.is_object()) return wrongType();
            T record{};
            if (utils::Status s = FromJSON(v, record); !s) return s;
            out = std::move(record);
        } else {
            static_assert(HasFromJSON<T>, "no bridge decoding for this parameter type");
        }
        return {};
    }
}

// The JSON form of a result: records through their ToJSON, maps as objects, absent lists as null.
template <typename T>
Value encode(const T& v) {
    if constexpr (std::is_same_v<T, Value>) {
        return v;
    } else if constexpr (std::is_same_v<T, utils::json>) {
        return Value(v);
    } else if constexpr (HasToJSON<T>) {
        return Value(ToJSON(v));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                         std::is_arithmetic_v<T>) {
        return Value(v);
    } else if constexpr (IsOptional<T>::value) {
        return v ? encode(*v) : Value(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Value list = Value::array();
        for (const auto& item : v)
            list.push_back(encode(item));
        return list;
    } else if constexpr (IsStringMap<T>::value) {
        Value object = Value::object();
        for (const auto& [key, item] : v)
            object[key] = encode(item);
        return object;
    } else {
        static_assert(HasToJSON<T>, "no bridge encoding for this result type");
    }
}

// Appends the JSON text of a result to `out`, as utils::DumpJSON writes encode(v). Lists and absent
// values are written item by item, so that a long list (every row of a large admission) is never held
// as a document besides its text.
template <typename T>
void encodeTo(std::string& out, const T& v) {
    if constexpr (IsOptional<T>::value) {
        if (v)
            encodeTo(out, *v);
        else
            out += "null";
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            encodeTo(out, v[i]);
        }
        out += ']';
    } else {
        out += utils::DumpJSON(encode(v));
    }
}

}  // namespace codec
}  // namespace bridge
