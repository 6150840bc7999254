#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// Strict decoding of the lists that the statistics and variant replies carry. A list the site leaves
// out (or sends as null) stays absent, so that it reaches the UI as null rather than as an empty
// list; a member of another type, or an element of the wrong type, fails the whole decoding.
namespace site::lists {

inline utils::Status elementError(const utils::json& element, const char* want) {
    return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(element) +
                       " into list element of type " + want);
}

// Each element through `decode(element, T&)`; use with utils::Decoder::record.
template <typename T, typename Fn>
utils::Status Optional(const utils::json& value, std::optional<std::vector<T>>& out, Fn decode) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_array())
        return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(value) + " into list");
    std::vector<T> items(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (utils::Status s = decode(value[i], items[i]); !s) return s;
    }
    out = std::move(items);
    return {};
}

// A null element leaves the zero value, as for a record field.
inline utils::Status Int64(const utils::json& element, int64_t& out) {
    if (element.is_null()) return {};
    utils::Result<int64_t> n = utils::StrictInt64(element);
    if (!n) return elementError(element, "int64");
    out = *n;
    return {};
}

inline utils::Status String(const utils::json& element, std::string& out) {
    if (element.is_null()) return {};
    if (!element.is_string()) return elementError(element, "string");
    out = element.get<std::string>();
    return {};
}

// A generic object, kept as it is; null stays null.
inline utils::Status Object(const utils::json& element, utils::json& out) {
    if (!element.is_object() && !element.is_null()) return elementError(element, "map");
    out = element;
    return {};
}

inline utils::Status Int64s(const utils::json& v, std::optional<std::vector<int64_t>>& out) {
    return Optional(v, out, Int64);
}
inline utils::Status Strings(const utils::json& v, std::optional<std::vector<std::string>>& out) {
    return Optional(v, out, String);
}
inline utils::Status Objects(const utils::json& v, std::optional<std::vector<utils::json>>& out) {
    return Optional(v, out, Object);
}

// `decode` with the record and member named in its failure, for utils::Decoder::record:
// .record("labels", s.Labels, lists::Field("site.TrafficDailyStats", "labels", lists::Strings)).
template <typename Fn>
auto Field(const char* typeName, const char* key, Fn decode) {
    return [=](const utils::json& value, auto& out) -> utils::Status {
        utils::Status s = decode(value, out);
        if (!s) return utils::Fail(s.error().message() + " (field " + typeName + "." + key + ")");
        return s;
    };
}

// The JSON form of a list that may be absent: null when absent.
template <typename T>
utils::ordered_json ToJSON(const std::optional<std::vector<T>>& list) {
    if (!list) return nullptr;
    utils::ordered_json out = utils::ordered_json::array();
    for (const T& item : *list)
        out.push_back(utils::ordered_json(item));
    return out;
}

// The same for a list of records, each written by its own ToJSON (found beside the record).
template <typename T>
utils::ordered_json RecordsToJSON(const std::optional<std::vector<T>>& list) {
    if (!list) return nullptr;
    utils::ordered_json out = utils::ordered_json::array();
    for (const T& item : *list)
        out.push_back(ToJSON(item));
    return out;
}

}  // namespace site::lists
