#include "doctor/doctor.hpp"

namespace quorvex {

boost::asio::awaitable<Result<void>> run_doctor(const Cli&) { co_return Error{"the doctor report is not built yet"}; }

}  // namespace quorvex
