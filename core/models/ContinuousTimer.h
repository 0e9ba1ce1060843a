#pragma once
// An Asio timer on the continuous monotonic clock.
#include <boost/asio/basic_waitable_timer.hpp>

#include "core/models/ContinuousClock.h"

namespace vantorel {
using ContinuousTimer = boost::asio::basic_waitable_timer<ContinuousClock>;
}
