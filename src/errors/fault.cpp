/*
 * Rethrows the stored exception to read what() from a std::exception, and gives none for any other
 * thrown type.
 */
#include "errors/fault.hpp"

namespace quorvex {

std::optional<std::string> fault_text(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return std::string{e.what()};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quorvex
