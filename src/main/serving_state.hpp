#pragma once
// The hub and the registry over it that both serving modes start from, built in one place.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "async/workers.hpp"
#include "config/config.hpp"
#include "registry/registry.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex {

struct ServingState {
    std::shared_ptr<telegram::Hub> hub;
    std::shared_ptr<Registry> registry;
};

// One Hub with the chat cache of the configuration directory loaded into it (the
// directory made first, for the user alone), then a registry of every agent of `config`
// over that hub and one HTTP client on `executor`. Starts no poller; cannot fail.
ServingState start_serving_state(const Config& config, const boost::asio::any_io_executor& executor,
                                 const Workers& workers, RegistryOptions options = {});

}  // namespace quorvex
