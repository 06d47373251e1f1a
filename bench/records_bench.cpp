// Reads one getUpdates answer of 100 realistic updates with the record reader
// and, for comparison, with nlohmann::json::parse into a generic value.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "telegram/model/api_response.hpp"

namespace {

using namespace quorvex::telegram;

// Each update: a group message with sender, chat, a reply (with its own sender
// and chat) and the many keys Telegram sends that the records do not hold.
std::string get_updates_answer() {
    std::string body = R"({"ok":true,"result":[)";
    for (int i = 0; i < 100; ++i) {
        // A comma before every element but the first keeps the array valid JSON.
        if (i > 0) body += ',';
        // Doubled braces are literal; the positional {0} to {8} take the arguments below, and {4}
        // (i) repeats in several places. For i = 0: update_id 100000, message_id 2000, sender
        // 7000000, is_bot true (0 % 5 == 0); for i = 7, is_bot is false.
        body += fmt::format(
            R"({{"update_id":{0},"message":{{"message_id":{1},)"
            R"("from":{{"id":{2},"is_bot":{3},"first_name":"Person {4}","last_name":"Example","username":"person_{4}","language_code":"en","is_premium":true}},)"
            R"("chat":{{"id":-1001987654321,"title":"Project room \u2014 planning","username":"project_room","type":"supergroup","is_forum":false}},)"
            R"("date":{5},"edit_date":{6},)"
            R"("reply_to_message":{{"message_id":{7},"from":{{"id":5550001,"is_bot":true,"first_name":"Helper","username":"helper_bot"}},)"
            R"("chat":{{"id":-1001987654321,"title":"Project room \u2014 planning","username":"project_room","type":"supergroup"}},)"
            R"("date":{8},"text":"Earlier message with @person_{4} and some more words to make it realistic.",)"
            R"("entities":[{{"offset":27,"length":10,"type":"mention"}}]}},)"
            R"("text":"@helper_bot could you summarise the thread so far? Thanks \ud83d\ude4f line {4}\nsecond line",)"
            R"("entities":[{{"offset":0,"length":11,"type":"mention"}},{{"offset":12,"length":5,"type":"bold"}}],)"
            R"("link_preview_options":{{"is_disabled":true}},"has_protected_content":false,"is_topic_message":false}}}})",
            100000 + i, 2000 + i, 7000000 + i, i % 5 == 0 ? "true" : "false", i, 1765000000 + i, 1765000100 + i,
            1000 + i, 1764990000 + i);
    }
    body += "]}";
    return body;
}

// A function-local static is built once on first use, so both benchmarks read the same bytes and
// the building is never timed.
const std::string& answer() {
    static const std::string body = get_updates_answer();
    return body;
}

void BM_RecordReader(benchmark::State& state) {
    const std::string& body = answer();
    for (auto _ : state) {
        auto response = read_api_response<std::vector<RawUpdate>>(body);
        // A failed read, a missing result or any count but 100 marks the run as an error instead
        // of timing a broken read.
        if (!response || !response->result || response->result->size() != 100) state.SkipWithError("read failed");
        // Keeps the compiler from dropping the otherwise unused result.
        benchmark::DoNotOptimize(response);
    }
    // Gives a bytes-per-second figure: iterations times the body's length.
    state.SetBytesProcessed(state.iterations() * std::ssize(body));
}
BENCHMARK(BM_RecordReader);

void BM_GenericParse(benchmark::State& state) {
    const std::string& body = answer();
    for (auto _ : state) {
        // The null callback and false for allow_exceptions make a parse error return a discarded
        // value instead of throwing.
        auto value = nlohmann::json::parse(body, nullptr, false);
        if (value.is_discarded() || value["result"].size() != 100) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * std::ssize(body));
}
BENCHMARK(BM_GenericParse);

}  // namespace

BENCHMARK_MAIN();
