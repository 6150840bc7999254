#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/utils/core/error.h"

namespace utils {

using json = nlohmann::json;                  // maps: members written in ascending key order
using ordered_json = nlohmann::ordered_json;  // records: members written in declared order

// Parses a whole document; syntax errors (and invalid UTF-8) become an Error.
Result<json> ParseJSON(std::string_view text);

// Compact (indent < 0) or indented text, with <, >, &, U+2028 and U+2029 inside strings written as
// \u003c, \u003e, \u0026, \u2028, \u2029. Invalid UTF-8 in strings is replaced by U+FFFD.
std::string DumpJSON(const json& value, int indent = -1);
std::string DumpJSON(const ordered_json& value, int indent = -1);

// An object member by name: the exact key first, otherwise the first key equal without regard to
// ASCII case. Null when the value is not an object or has no such member.
const json* FindMember(const json& object, std::string_view key);

// The JSON type's name as decoding errors spell it ("string", "number", "object", ...).
std::string JSONTypeName(const json& value);

// Strict decoding of one record from an object: members are matched by FindMember, unknown members
// are ignored, null members leave the field alone, and a member of the wrong JSON type fails the
// whole decoding (the first such failure is kept; the other fields are still read).
class Decoder {
  public:
    Decoder(const json& value, std::string_view typeName);

    Decoder& field(std::string_view key, std::string& out);
    Decoder& field(std::string_view key, int64_t& out);
    Decoder& field(std::string_view key, bool& out);
    Decoder& field(std::string_view key, double& out);
    Decoder& field(std::string_view key, json& out);  // any JSON value, taken as it is
    Decoder& field(std::string_view key, std::vector<std::string>& out);
    Decoder& field(std::string_view key, std::map<std::string, std::string>& out);

    // A nested record or list of records with its own decode function: Status(const json&, T&).
    template <typename T, typename Fn>
    Decoder& record(std::string_view key, T& out, Fn decode) {
        if (const json* v = member(key)) keep(decode(*v, out));
        return *this;
    }

    Status status() const { return status_; }

  private:
    const json* member(std::string_view key);
    void typeError(std::string_view key, const json& v, std::string_view want);
    void keep(const Status& s);

    const json* object_ = nullptr;
    std::string typeName_;
    Status status_;
};

// A list of records: null leaves the list empty, another non-list type fails.
template <typename T, typename Fn>
Status DecodeList(const json& value, std::vector<T>& out, Fn decode) {
    out.clear();
    if (value.is_null()) return {};
    if (!value.is_array()) return Fail("json: cannot unmarshal " + JSONTypeName(value) + " into list");
    out.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (Status s = decode(value[i], out[i]); !s) return s;
    }
    return {};
}

// Strict integer reading of one value: integers only (12.0 and 1e3 are refused), within int64.
Result<int64_t> StrictInt64(const json& value);

}  // namespace utils
