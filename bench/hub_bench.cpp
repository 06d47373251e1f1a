// The hub's hot paths against a full log: 2000 messages in 5 chats from 20
// participants. Each figure is printed with its ratio to copying the texts
// of the same messages into one string.

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "telegram/hub/hub.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"
#include "telegram/view/conversation.hpp"

namespace {

using namespace quorvex::telegram;

constexpr int CHATS = 5;
constexpr int PARTICIPANTS = 20;
constexpr std::int64_t FIRST_CHAT = -1000;
const BotIdentity ME{1, "bot_1"};

RawMessage make_message(std::int64_t n) {
    RawMessage m;
    m.message_id = n;
    m.date = 1'700'000'000 + n;
    m.chat.id = FIRST_CHAT - n % CHATS;
    m.chat.type = "supergroup";
    m.chat.title = fmt::format("chat {}", n % CHATS);
    const std::int64_t sender = 1 + n % PARTICIPANTS;  // 1 to 5 are bots
    m.from = RawUser{sender, fmt::format("user{}", sender), fmt::format("user_{}", sender), sender <= 5};
    m.text = fmt::format("message {} for @bot_{}: the build on branch {} is green again, please\nre-run the checks "
                         "and report back what you find",
                         n, 1 + n % 5, n % 17);
    if (n > CHATS) {
        RawMessage target;
        target.message_id = n - CHATS;
        target.chat = m.chat;
        m.reply_to_message = target;
    }
    return m;
}

// A hub whose log holds 2000 messages; the next message number is returned.
std::int64_t fill(Hub& hub, std::int64_t count = LOG_CAPACITY) {
    for (std::int64_t n = 1; n <= count; ++n) ingest(hub, make_message(n));
    return count + 1;
}

// Messages are built in batches outside the timed region.
class Batch {
public:
    explicit Batch(std::int64_t next) : next_(next) {}
    RawMessage take(benchmark::State& state) {
        if (pos_ == batch_.size()) {
            state.PauseTiming();
            batch_.clear();
            for (int i = 0; i < 4096; ++i) batch_.push_back(make_message(next_++));
            pos_ = 0;
            state.ResumeTiming();
        }
        return std::move(batch_[pos_++]);
    }

private:
    std::int64_t next_;
    std::vector<RawMessage> batch_;
    std::size_t pos_ = 0;
};

// Every append into the full log also evicts the oldest entry.
void BM_AppendFull(benchmark::State& state) {
    Hub hub;
    Batch batch(fill(hub));
    for (auto _ : state) benchmark::DoNotOptimize(ingest(hub, batch.take(state)));
}
BENCHMARK(BM_AppendFull);

// 2000 appends into an empty log, nothing evicted; the per-append figure is this over 2000.
void BM_AppendFilling2000(benchmark::State& state) {
    std::vector<RawMessage> messages;
    for (std::int64_t n = 1; n <= static_cast<std::int64_t>(LOG_CAPACITY); ++n) messages.push_back(make_message(n));
    for (auto _ : state) {
        state.PauseTiming();
        auto hub = std::make_unique<Hub>();
        auto copy = messages;
        state.ResumeTiming();
        for (auto& m : copy) benchmark::DoNotOptimize(ingest(*hub, std::move(m)));
        state.PauseTiming();
        hub.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendFilling2000);

// A second bot's copy of a cached message: the duplicate test alone.
void BM_AppendDuplicate(benchmark::State& state) {
    Hub hub;
    fill(hub);
    const RawMessage copy = make_message(LOG_CAPACITY);
    for (auto _ : state) benchmark::DoNotOptimize(ingest(hub, copy));
}
BENCHMARK(BM_AppendDuplicate);

void BM_Query(benchmark::State& state) {
    Hub hub;
    fill(hub);
    for (auto _ : state) benchmark::DoNotOptimize(query(hub, FIRST_CHAT, std::nullopt, false));
}
BENCHMARK(BM_Query);

std::vector<StoredMessage> last_50(const Hub& hub) {
    auto all = query(hub, FIRST_CHAT, std::nullopt, false);
    return {all.end() - 50, all.end()};
}

// Times `make_text` and reports the size of the text it produced.
template <class F>
void measure_text(benchmark::State& state, F make_text) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = make_text();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_RenderTranscript50(benchmark::State& state) {
    Hub hub;
    fill(hub);
    const auto messages = last_50(hub);
    measure_text(state, [&] { return render_messages(hub, messages, ME); });
}
BENCHMARK(BM_RenderTranscript50);

void BM_ConversationJson50(benchmark::State& state) {
    Hub hub;
    fill(hub);
    const auto conv = conversation(hub, FIRST_CHAT, 50, false, true, ME);
    measure_text(state, [&] { return conv.serialize(); });
}
BENCHMARK(BM_ConversationJson50);

// The reference: the same messages' texts copied into one string.
void BM_CopyTexts50(benchmark::State& state) {
    Hub hub;
    fill(hub);
    const auto messages = last_50(hub);
    measure_text(state, [&] {
        std::string out;
        for (const auto& m : messages) out += *m.text;
        return out;
    });
}
BENCHMARK(BM_CopyTexts50);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double copy = times_["BM_CopyTexts50"];
        std::printf("\nratio to copying the 50 messages' texts (%.0f ns):\n", copy);
        for (const auto& [name, ns] : times_) std::printf("  %-28s %12.0f ns  %8.1fx\n", name.c_str(), ns, ns / copy);
        const double filling = times_["BM_AppendFilling2000"] / static_cast<double>(LOG_CAPACITY);
        std::printf("  %-28s %12.0f ns  %8.1fx\n", "append while filling (each)", filling, filling / copy);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
