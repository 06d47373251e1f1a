/*
 * Tests check_agent_name against a config with agents bob and k. The name as typed is lower-cased
 * but not trimmed before lookup. A name that is not configured gives one error: the name quoted
 * and escaped, the available names in brackets, and the config file to edit.
 */
#include "config/configured_agent.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/config_fixture.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class ConfiguredAgent : public testing::ConfigFixture {};

TEST_F(ConfiguredAgent, TheNameAsTypedIsLowerCasedAndMustBeConfigured) {
    write(root() / "agents.toml", "[[agents]]\nname = \"bob\"\ntoken = \"1:x\"\n\n"
                                  "[[agents]]\nname = \"k\"\ntoken = \"2:y\"\n");
    // Loads from an explicit relative path, so the lookup and the error both name agents.toml.
    const auto config = load_config(fs::path("agents.toml"));
    ASSERT_TRUE(config.has_value());
    // Builds the one-entry chain expected for a refused name, given the name as it should be
    // shown.
    const auto refused = [](std::string_view shown) {
        return Strings{
            fmt::format("no agent named {} is configured. Available: [bob, k]. Add it to config file agents.toml.",
                        shown)};
    };
    const struct {
        std::string name;
        Strings error;  // the error's chain; empty: the name is accepted
    } cases[] = {
        {.name = "Bob", .error = {}},
        {.name = "bob", .error = {}},
        {.name = "\u212A", .error = {}},  // KELVIN SIGN lower-cases to k
        {.name = " bob", .error = refused("\" bob\"")},
        {.name = "bob ", .error = refused("\"bob \"")},
        {.name = "b\"ob", .error = refused("\"b\\\"ob\"")},
        {.name = "", .error = refused("\"\"")},
        {.name = "al\\ice", .error = refused("\"al\\\\ice\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_agent_name(*config, c.name, fs::path("agents.toml"));
        EXPECT_EQ(checked ? Strings{} : checked.error().chain(), c.error);
    }
}

}  // namespace
}  // namespace quorvex
