// local_now_ms for native builds: the system clock shifted by the local offset.
#include <chrono>
#include <ctime>

#include "host.h"

extern "C" double local_now_ms() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double ms = static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count());
    return ms + static_cast<double>(local.tm_gmtoff) * 1000.0;
}
