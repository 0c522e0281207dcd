// Calls through the real bridge for the in-process benchmarks: one that must succeed, and the
// median time of several.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bridge.h"

namespace bench {

inline std::string call(tallybarn::Bridge& bridge, const std::string& op, const std::string& args) {
  const tallybarn::CallResult r = bridge.call(op, args);
  if (r.status != tallybarn::CallResult::Status::kOk) {
    throw std::runtime_error(op + " failed: " + r.body);
  }
  return r.body;
}

inline double callMs(tallybarn::Bridge& bridge, const std::string& op, const std::string& args,
                     int runs = 21) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(timeMs([&] { call(bridge, op, args); }));
  return medianMs(ms);
}

}  // namespace bench
