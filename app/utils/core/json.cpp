#include "app/utils/core/json.h"

#include <algorithm>
#include <limits>

namespace utils {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Replaces the characters that must not appear raw in text embedded in HTML or script.
std::string escapeForEmbedding(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

template <typename J>
std::string dump(const J& value, int indent) {
    return escapeForEmbedding(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

Result<json> ParseJSON(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return Fail(std::string("invalid character: ") + e.what());
    }
}

std::string DumpJSON(const json& value, int indent) {
    return dump(value, indent);
}
std::string DumpJSON(const ordered_json& value, int indent) {
    return dump(value, indent);
}

const json* FindMember(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(key); it != object.end()) return &*it;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalFoldASCII(it.key(), key)) return &it.value();
    }
    return nullptr;
}

std::string JSONTypeName(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "bool";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "number";
        default:
            return "value";
    }
}

Result<int64_t> StrictInt64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
        return Fail("json: cannot unmarshal number " + value.dump() + " into int64 (overflow)");
    }
    return Fail("json: cannot unmarshal " + JSONTypeName(value) + " " +
                (value.is_number() ? value.dump() : "") + " into int64");
}

Decoder::Decoder(const json& value, std::string_view typeName) : typeName_(typeName) {
    if (value.is_object()) {
        object_ = &value;
    } else if (!value.is_null()) {
        status_ = Fail("json: cannot unmarshal " + JSONTypeName(value) + " into value of type " + typeName_);
    }
}

const json* Decoder::member(std::string_view key) {
    const json* v = object_ ? FindMember(*object_, key) : nullptr;
    return v && !v->is_null() ? v : nullptr;
}

void Decoder::typeError(std::string_view key, const json& v, std::string_view want) {
    keep(Fail("json: cannot unmarshal " + JSONTypeName(v) + " into field " + typeName_ + "." +
              std::string(key) + " of type " + std::string(want)));
}

void Decoder::keep(const Status& s) {
    if (status_ && !s) status_ = s;
}

Decoder& Decoder::field(std::string_view key, std::string& out) {
    if (const json* v = member(key)) {
        if (v->is_string())
            out = v->get<std::string>();
        else
            typeError(key, *v, "string");
    }
    return *this;
}

Decoder& Decoder::field(std::string_view key, int64_t& out) {
    if (const json* v = member(key)) {
        if (Result<int64_t> n = StrictInt64(*v))
            out = *n;
        else
            typeError(key, *v, "int64");
    }
    return *this;
}

Decoder& Decoder::field(std::string_view key, bool& out) {
    if (const json* v = member(key)) {
        if (v->is_boolean())
            out = v->get<bool>();
        else
            typeError(key, *v, "bool");
    }
    return *this;
}

Decoder& Decoder::field(std::string_view key, double& out) {
    if (const json* v = member(key)) {
        if (v->is_number())
            out = v->get<double>();
        else
            typeError(key, *v, "float64");
    }
    return *this;
}

Decoder& Decoder::field(std::string_view key, json& out) {
    if (const json* v = member(key)) out = *v;
    return *this;
}

Decoder& Decoder::field(std::string_view key, std::vector<std::string>& out) {
    const json* v = member(key);
    if (!v) return *this;
    if (!v->is_array()) {
        typeError(key, *v, "[]string");
        return *this;
    }
    out.clear();
    for (const json& e : *v) {
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else if (e.is_null())
            out.emplace_back();
        else
            typeError(key, e, "string");
    }
    return *this;
}

Decoder& Decoder::field(std::string_view key, std::map<std::string, std::string>& out) {
    const json* v = member(key);
    if (!v) return *this;
    if (!v->is_object()) {
        typeError(key, *v, "map[string]string");
        return *this;
    }
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (it->is_string())
            out[it.key()] = it->get<std::string>();
        else if (!it->is_null())
            typeError(key, *it, "string");
    }
    return *this;
}

}  // namespace utils
