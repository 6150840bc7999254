#include "app/bridge/registry.h"

namespace bridge {

void Registry::Add(std::string name, Handler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

utils::Status Registry::Call(std::string_view name, const utils::json& args, std::string& out) const {
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return utils::Fail("unknown method: " + std::string(name));
    return it->second(args, out);
}

bool Registry::Has(std::string_view name) const {
    return handlers_.contains(name);
}

std::vector<std::string> Registry::Names() const {
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_)
        names.push_back(name);
    return names;
}

}  // namespace bridge
