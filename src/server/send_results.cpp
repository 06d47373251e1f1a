/*
 * Builds the short answers of the writing tools from the messages they recorded, and the @tags
 * that mention puts before its text.
 */
#include "server/send_results.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/unicode.hpp"

namespace quorvex::server {

std::vector<std::string> seq_labels(const std::vector<telegram::StoredMessage>& sent) {
    std::vector<std::string> labels;
    labels.reserve(sent.size());
    for (const auto& message : sent) labels.push_back(fmt::format("#{}", message.seq));
    return labels;
}

std::string format_send_result(const std::vector<telegram::StoredMessage>& sent) {
    // An empty list still gives an answer, so a send that recorded nothing is not turned into an
    // error here.
    if (sent.empty()) return "sent (nothing recorded)";
    const auto labels = fmt::format("{}", fmt::join(seq_labels(sent), " "));
    if (sent.size() == 1) return fmt::format("sent as {}", labels);
    return fmt::format("sent as {} ({} parts, split for length)", labels, sent.size());
}

std::vector<std::string> mention_tags(const std::vector<std::string>& usernames) {
    std::vector<std::string> tags;
    tags.reserve(usernames.size());
    for (const auto& username : usernames) {
        auto name = unicode::trim(username);
        while (name.starts_with('@')) name.remove_prefix(1);
        tags.push_back(fmt::format("@{}", name));
    }
    return tags;
}

}  // namespace quorvex::server
