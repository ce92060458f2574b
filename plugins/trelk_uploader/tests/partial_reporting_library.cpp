// A reporting library that offers the initialisation entry point only. Each call
// appends "DunlaReporterInit3 <appId>" to the file named by PEXA_REPORTING_LOG.

#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" __attribute__((visibility("default"))) std::int32_t DunlaReporterInit3(
    const char* appId, const char*, const char*, const char*, std::uint8_t, std::uint8_t,
    std::uint8_t) {
  if (const char* file = std::getenv("PEXA_REPORTING_LOG")) {
    std::ofstream(file, std::ios::app) << "DunlaReporterInit3 " << appId << "\n";
  }
  return 0;
}
