/*
 * Defines the Hub constructor, which starts it with a fresh listening table.
 */
#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {

Hub::Hub() : listening_(std::make_shared<ListeningTable>()) {}

}  // namespace quorvex::telegram
