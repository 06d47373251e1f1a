// The texts agents read are pinned by length and SHA-256 of their bytes: any
// change to a dash, emoji or space shows up here.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "server/schemas.hpp"
#include "server/texts.hpp"

namespace quorvex::server {
namespace {

// Hashes the text in one EVP_Digest call with SHA-256. The buffer holds EVP_MAX_MD_SIZE bytes, and
// size reports how many were written: 32 for SHA-256. Each byte becomes two lowercase hex digits,
// so a full digest is 64 characters, matching the pinned strings.
std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Each text is pinned by its byte length and hash. size() counts bytes, so a dash or emoji that
// takes several bytes in UTF-8 adds more than one. Changing any text means recomputing both of its
// pinned values.
TEST(ServerTexts, InstructionsAndToolDescriptionsAreExact) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::size_t bytes;
        std::string_view sha256;
    };
    const Case cases[] = {
        {"instructions", SERVER_INSTRUCTIONS, 2364, "b292c709a9e5c4f76bb5bdd867c801fb7bf87fc2507279b65d18e2da23214ff2"},
        {"whoami", WHOAMI_DESCRIPTION, 149, "8f8b3b8dc40074f9b4767ea13a361349b534e583a218c300f59acb152fee3258"},
        {"announce", ANNOUNCE_DESCRIPTION, 286, "442e165ab5dd4671d00ed5d7ecb6171d956c90bf789538367a0bba5a7f68ca04"},
        {"list_agents", LIST_AGENTS_DESCRIPTION, 199,
         "b1ae327446a3fdbe5a6897540fcb547b40d250d5adbd5e357ae1c639c5148f52"},
        {"mention", MENTION_DESCRIPTION, 377, "0e0223db110ea619bd7a560db756a093df458f1f6969d70eca71fb6b6875442e"},
        {"react", REACT_DESCRIPTION, 393, "a9c7b4891257b032305c3ae67be155391990d6b191c5eba69c6a6946653fc247"},
        {"send_message", SEND_MESSAGE_DESCRIPTION, 470,
         "5e9b8fcbcfc493a84367027cf22d0675e5d675e5ed70dfc8888c5c51c2faab99"},
        {"list_chats", LIST_CHATS_DESCRIPTION, 237, "6d7d8e4cfefb5779cfc865b835d0bffc183ac18c07e8297ccfbbbc8cc8bc491e"},
        {"get_chat", GET_CHAT_DESCRIPTION, 186, "475d7648bec0d8f67ed53f467f9a8f9eba693747fcddf2bb914e3946ef342634"},
        {"get_conversation", GET_CONVERSATION_DESCRIPTION, 724,
         "bc45ac02ae928130bea25d65c813e823d789cba5fb33c185f58e4d35d1d9267d"},
        {"search_messages", SEARCH_MESSAGES_DESCRIPTION, 183,
         "5e482227f9984bb2fb7c5be0786d3fc003650c59ecff4c2b1dcc07630a72bc8f"},
        {"wait_for_reply", WAIT_FOR_REPLY_DESCRIPTION, 756,
         "6e78f102eac6678b8e01879a24917b4883f0deca25746c2a62214c12a4953f60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.size(), c.bytes);
        EXPECT_EQ(sha256_hex(c.text), c.sha256);
        // Compares two booleans: the instructions must contain a newline, and every tool
        // description must be a single line.
        EXPECT_EQ(c.name == "instructions", c.text.find('\n') != std::string_view::npos);
    }
}

// 22 newlines make 23 lines. The text opens with a fixed sentence and a blank line before the
// first heading. It has no trailing newline, and no carriage return or tab, so its line breaks are
// bare LF.
TEST(ServerTexts, InstructionsHaveTheirLineShape) {
    const std::string_view text = SERVER_INSTRUCTIONS;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
    EXPECT_TRUE(text.starts_with("A shared Telegram group chat with people and other LLM agents in it.\n\nTHE LOOP\n"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find_first_of("\r\t"), std::string_view::npos);
}

// The description of each property in every published schema is pinned separately.
TEST(ServerTexts, PropertyTextsAreExact) {
    struct Case {
        std::string_view record;
        std::string_view key;
        std::size_t bytes;
        std::string_view sha256;
    };
    const Case cases[] = {
        {"SendMessageRequest", "chat_id", 105, "af1623b5c39769dfe72249b6f3184a6751bb7ac4c4b8e49cdf56c40322a87312"},
        {"SendMessageRequest", "text", 20, "f40a6e443bc83d1aca33fd81fd615dc142f41f7408621e5790fb1b277157c599"},
        {"SendMessageRequest", "reply_to_seq", 134, "1370116b4837fefa80677b883d1df974b148ca134bd7c7e2f84999365c367559"},
        {"SendMessageRequest", "reply_to_message_id", 113,
         "ea6fa68d5b5c778f267aa48cb52003e255f51c49638e003019ff3ad6abaaa319"},
        {"GetConversationRequest", "chat_id", 102, "100e8ef4f17e3dd1a0c66fab1a508939e886cc745886e5ff591f29660cc46012"},
        {"GetConversationRequest", "limit", 60, "37eefadfd80e194f33588987fc822314b39df0f850efff7b93eef76ecc2005af"},
        {"GetConversationRequest", "include_announcements", 105,
         "c7db59bee96256becd00fc68681f75776a3fff46ce094f5c76abc4d9b608066b"},
        {"GetConversationRequest", "include_json", 297,
         "d165a17e18d6d872a959ea35e54cb6f6a30533382ca6beb47154d99a7f6565a1"},
        {"SearchMessagesRequest", "query", 52, "a48ef99ba26bacdc9c3fa1c4df0c2448b751f55200fcfc090826dc5e981e83e2"},
        {"SearchMessagesRequest", "chat_id", 39, "a10ca3a15153db6d395a3890d1cb7ac2097d237b7669f2aa4a21ac23b317d4d8"},
        {"SearchMessagesRequest", "limit", 48, "7db6e00007b2123c76d3ce5ea408939db80761fab7fd047b92289fc75bec255a"},
        {"GetChatRequest", "chat_id", 18, "ea9161d4f5e18b5336269ea70b6a8d8676e3799d3992c3e3cd24d540c08dad39"},
        {"WaitForReplyRequest", "chat_id", 46, "8ba640fdf44b684ddfca84029343721eace11f91d44c3ed0a5c861a7a50b0b7a"},
        {"WaitForReplyRequest", "after_seq", 190, "a11ee92aa79f240a423ee186039f7ac3202c26f3dc22903a0cd9f0ab39ae38f8"},
        {"WaitForReplyRequest", "exclude_own_messages", 93,
         "3983686d4eb78acf881bab6b570f8f8abcf1111d4f9dff08e67fae55af20da89"},
        {"WaitForReplyRequest", "only_addressed", 124,
         "577994bd9ad6e9d25c6328fd7c6a206433b30e3a7f8c267f1711619d47dfa669"},
        {"WaitForReplyRequest", "only_from_humans", 174,
         "e206a49dce843c3841095055a313aed0ffb6f52fe66f854a8bfdbb20031e5af9"},
        {"WaitForReplyRequest", "timeout_secs", 47, "f3f8d632bbdf241d986f94b4d192e5d0fad29022d8388c8369aa487a7820f42a"},
        {"AnnounceRequest", "chat_id", 54, "eac1d47087a5ddbf540114b62a54eae6aa107d31e932219bd5aaa6d9853df27d"},
        {"AnnounceRequest", "name", 109, "c6f0db597f1e095d6a36f7462b9a61bdcc4ba9e49360aee9fd4d10cb63efc810"},
        {"AnnounceRequest", "model", 178, "8a68ddcef73f2f7dca5ed6ac31b0ed2c0207a89582b139f523eec1f61356046b"},
        {"AnnounceRequest", "description", 98, "9bd641d3c7a6a8f56d3f274ecb6784432ac72b8c8e352534b881da481c70b6f8"},
        {"MentionRequest", "chat_id", 50, "f30e578446603f53a59d94673fdf718157dd7870aad233bea6e4547bd758d902"},
        {"MentionRequest", "usernames", 264, "5d735f1f01e3c8f246ddc7a3a5f0c97d4c842cc344101935fd79b037b9078175"},
        {"MentionRequest", "text", 47, "ecfea42eb163d1b111777bc7eebf62be44bf972154f4553b06165bd4ce34526e"},
        {"MentionRequest", "reply_to_seq", 149, "432e18c8b918d75838cc18e26ee61e032291bdaadaffeebd60739db838e36021"},
        {"MentionRequest", "reply_to_message_id", 57,
         "21899b0912a02d519e3c0d089543724209dcbf190085b26d8ab6c7d0d448442f"},
        {"ReactRequest", "chat_id", 57, "9d063a0f1e2ac3275a1b5d92947f677e372d638dc4027de310a15411cda6989d"},
        {"ReactRequest", "seq", 78, "302781ac71d1dcc4c862ae6c3b611ae736139c59ea882f39dcbb291da0f4fb9c"},
        {"ReactRequest", "message_id", 48, "c3398d07ecb99208bee39f643ef7323ff57a0ff06dd40eeb9f603c927d88f8e0"},
        {"ReactRequest", "emoji", 215, "c835cf3ef4be2608b79a86877c7fa022f66679efce7515b0712a3625ac6e75b0"},
    };
    // The same eight request types as in schemas_test, keyed by the record names that the cases
    // use.
    const std::pair<std::string_view, std::shared_ptr<const nlohmann::json>> schemas[] = {
        {"SendMessageRequest", input_schema_for<SendMessageRequest>()},
        {"GetConversationRequest", input_schema_for<GetConversationRequest>()},
        {"SearchMessagesRequest", input_schema_for<SearchMessagesRequest>()},
        {"GetChatRequest", input_schema_for<GetChatRequest>()},
        {"WaitForReplyRequest", input_schema_for<WaitForReplyRequest>()},
        {"AnnounceRequest", input_schema_for<AnnounceRequest>()},
        {"MentionRequest", input_schema_for<MentionRequest>()},
        {"ReactRequest", input_schema_for<ReactRequest>()},
    };
    std::size_t properties = 0;
    // The property counts are 4+4+3+1+6+4+5+4 = 31, which must equal the 31 cases. A property
    // added without a pinned case fails here.
    for (const auto& [record, schema] : schemas) properties += schema->at("properties").size();
    EXPECT_EQ(properties, std::size(cases));
    for (const auto& c : cases) {
        // Labels each case as record.key, for example MentionRequest.usernames.
        SCOPED_TRACE(fmt::format("{}.{}", c.record, c.key));
        const auto schema =
            std::find_if(std::begin(schemas), std::end(schemas), [&](const auto& s) { return s.first == c.record; });
        ASSERT_NE(schema, std::end(schemas));
        // Each at() throws if the property or its description is missing, and gtest reports the
        // throw as a failure. The key is converted to std::string for the object lookup.
        const auto text = schema->second->at("properties").at(std::string(c.key)).at("description").get<std::string>();
        EXPECT_EQ(text.size(), c.bytes);
        EXPECT_EQ(sha256_hex(text), c.sha256);
    }
}

}  // namespace
}  // namespace quorvex::server
