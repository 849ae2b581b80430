#include "frame/system/rdtsc.h"

#include <sys/prctl.h>

#include <cmath>

#include "frame/log/xlog.h"

namespace vadro::system {

namespace {

// A process may be set up so that reading the counter raises SIGSEGV.
bool counter_permitted() {
  int mode = 0;
  return ::prctl(PR_GET_TSC, &mode) != 0 || mode != PR_TSC_SIGSEGV;
}

double rate(uint64_t tsc0, uint64_t ns0, uint64_t tsc1, uint64_t ns1) {
  return static_cast<double>(tsc1 - tsc0) / static_cast<double>(ns1 - ns0);
}

}  // namespace

rdtsc::rdtsc() { init_cpu_ghz(); }

rdtsc::rdtsc(double ghz) {
  if (counter_permitted()) {
    adopt(ghz, ghz, ghz);
  } else {
    VADRO_LOG_WARNING("rdtsc::%s, counter reads forbidden, using the monotonic clock\n");
    use_monotonic();
  }
}

void rdtsc::sync_time(uint64_t& tsc, uint64_t& ns, clockid_t clock) {
  uint64_t t[11];
  uint64_t n[10];
  t[0] = get_rdtsc();
  for (int i = 0; i < 10; ++i) {
    n[i] = clock_ns(clock);
    t[i + 1] = get_rdtsc();
  }
  int best = 1;
  for (int k = 2; k <= 10; ++k) {
    if (t[k] - t[k - 1] < t[best] - t[best - 1]) best = k;
  }
  tsc = (t[best - 1] + t[best]) >> 1;
  ns = n[best - 1];
}

bool rdtsc::usable_rate(double first_half_ghz, double second_half_ghz) {
  // Written so that NaN fails every test.
  const auto plausible = [](double ghz) { return ghz >= MIN_GHZ && ghz <= MAX_GHZ; };
  if (!plausible(first_half_ghz) || !plausible(second_half_ghz)) return false;
  return std::fabs(first_half_ghz - second_half_ghz) <= MAX_RATE_SPREAD * first_half_ghz;
}

void rdtsc::init_cpu_ghz() {
  if (!counter_permitted()) {
    VADRO_LOG_WARNING("rdtsc::%s, counter reads forbidden, using the monotonic clock\n");
    use_monotonic();
    return;
  }
  uint64_t base_tsc = 0, base_ns = 0;
  sync_time(base_tsc, base_ns, CLOCK_MONOTONIC_RAW);
  // The pair that ends the first half; the second half must be as long, so
  // a wait stretched by preemption past the middle runs on a little.
  uint64_t mid_tsc = 0, mid_ns = 0;
  bool mid_taken = false;
  uint64_t tsc = 0, ns = 0;
  for (;;) {
    sync_time(tsc, ns, CLOCK_MONOTONIC_RAW);
    const uint64_t elapsed = ns - base_ns;
    if (!mid_taken) {
      if (elapsed >= CALIBRATION_NS / 2) {
        mid_tsc = tsc;
        mid_ns = ns;
        mid_taken = true;
      }
    } else if (elapsed >= CALIBRATION_NS && ns - mid_ns >= CALIBRATION_NS / 2) {
      break;
    }
  }
  adopt(rate(base_tsc, base_ns, tsc, ns), rate(base_tsc, base_ns, mid_tsc, mid_ns),
        rate(mid_tsc, mid_ns, tsc, ns));
}

void rdtsc::adopt(double ghz, double first_half_ghz, double second_half_ghz) {
  if (!usable_rate(first_half_ghz, second_half_ghz)) {
    VADRO_LOG_WARNING(
        "rdtsc::%s, counter rate unusable [%.6f, %.6f] GHz, using the monotonic clock\n",
        first_half_ghz, second_half_ghz);
    use_monotonic();
    return;
  }
  uint64_t tsc = 0, ns = 0;
  sync_time(tsc, ns, CLOCK_REALTIME);
  cpu_ghz_ = ghz;
  nsec_offset_ = ns - static_cast<uint64_t>(
                          static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(tsc)) / ghz));
  counter_used_ = true;
}

void rdtsc::use_monotonic() {
  // Of a few readings of the real time, the one between the two closest
  // readings of the monotonic clock.
  uint64_t best_gap = UINT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const uint64_t m0 = clock_ns(CLOCK_MONOTONIC);
    const uint64_t real = clock_ns(CLOCK_REALTIME);
    const uint64_t m1 = clock_ns(CLOCK_MONOTONIC);
    if (m1 - m0 < best_gap) {
      best_gap = m1 - m0;
      nsec_offset_ = real - (m0 + (m1 - m0) / 2);
    }
  }
  cpu_ghz_ = 0;
  counter_used_ = false;
}

}  // namespace vadro::system
