#include "config/cli.hpp"

namespace quorvex {

// 64 lines, each ended by a line feed.
const std::string_view USAGE = R"(quorvex — an MCP server exposing Telegram to LLM agents

USAGE:
    quorvex --agent NAME       run as that agent (starts a hub if
                                          one is not already running)
    quorvex                    run the only configured agent
    quorvex --doctor           check the setup and report
    quorvex --add-agent NAME --token TOKEN
                                          add another agent identity, e.g. so
                                          two MCP clients don't collide on one

SETUP:
    One agent (one MCP client, one bot): paste the token into TELEGRAM_BOT_TOKEN
    in that client's config and you're done.

    Two or more (e.g. two opencode windows, each its own identity): create a
    bot per agent with @BotFather, add them all to one group, then run

           quorvex --add-agent planner --token 123456:AA...
           quorvex --add-agent reviewer --token 789012:BB...

    once each (this writes agents.toml — see --doctor for the exact path),
    and point each MCP client at:

           quorvex --agent planner
           quorvex --agent reviewer

    They will not clash: each name gets its own bot token, so the transcript
    and other agents can tell them apart, and `wait_for_reply` won't mistake
    one for the other's own messages.

OPTIONS:
    --agent NAME      Which agent to run as. With more than one configured,
                      this starts (or joins) a shared hub so the agents can
                      see each other's messages.
    --add-agent NAME --token TOKEN [--model M] [--description D]
                      Appends this agent to the config file (creating it if
                      needed) and exits. Rejects a name or token already in
                      use, since either means two agents would collide.
    --doctor          Report the config file in use, the agents in it, whether
                      each token works, and whether a hub is running.
    --config PATH     TOML file listing agents. Also TELEGRAM_AGENTS_FILE.
    --hub [ADDR]      Run only the hub, in the foreground (default
                      127.0.0.1:8787). Useful for watching its logs. Runs
                      forever unless --idle-shutdown is also given.
    --idle-shutdown SECS
                      Exit once no bridge client has been seen for SECS
                      seconds. Set automatically on a hub this process
                      autostarted on the caller's behalf; not set by default
                      on a hand-run --hub, which is assumed to have an
                      operator watching it.
    --connect URL     Bridge stdio to a hub at a specific URL, instead of the
                      default one.
    -h, --help        Show this message.
    -V, --version     Print the version. Worth checking when a local build and
                      an installed wheel are both on the machine.

ENVIRONMENT:
    TELEGRAM_BOT_TOKEN         single-agent token
    TELEGRAM_AGENT_NAME/_MODEL/_DESCRIPTION
                               how that agent announces itself
    TELEGRAM_AGENT_<N>_TOKEN   numbered form for several agents
    TELEGRAM_AGENTS_FILE       path to the TOML config
    TELEGRAM_MCP_HTTP_ADDR     implies --hub at this address
)";

}  // namespace quorvex
