#include "config/config.hpp"

namespace quorvex {

std::string Config::agent_names() const {
    std::string out;
    for (const auto& agent : agents) {
        if (!out.empty()) out += ", ";
        out += agent.name.str();
    }
    return out;
}

}  // namespace quorvex
