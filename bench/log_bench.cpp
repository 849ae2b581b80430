// The cost of a log call: below the level (nothing evaluated) and one line
// written to a file and flushed, next to a synchronous file logger of another
// library set to flush every line, as this log does.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "frame/log/xlog.h"

namespace {

using vadro::log::log_common;

std::string bench_file(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("vadro_log_bench_") + std::to_string(getpid()) + "_" + name))
      .string();
}

int expensive(int i) {
  benchmark::DoNotOptimize(i);
  return i * 31;
}

void BM_LevelOff(benchmark::State& state) {
  log_common::get_instance()->set_log_level(0, uint8_t{vadro::log::XLOG_INFO});
  int i = 0;
  for (auto _ : state) {
    VADRO_LOG_DEBUG("bench::%s, value[%d]\n", expensive(++i));
  }
  log_common::get_instance()->set_log_level(0, uint8_t{vadro::log::XLOG_TRACE});
}
BENCHMARK(BM_LevelOff);

void BM_LineToFile(benchmark::State& state) {
  std::string name = bench_file("xlog.log");
  log_common::get_instance()->set_log_file(0, name.c_str());
  int i = 0;
  for (auto _ : state) {
    VADRO_LOG_INFO("bench::%s, value[%d] text[%s]\n", ++i, "market data");
  }
  log_common::get_instance()->set_log_file(0, stdout);
  std::filesystem::remove(name);
}
BENCHMARK(BM_LineToFile);

void BM_SpdlogLineToFileFlushEach(benchmark::State& state) {
  std::string name = bench_file("spdlog.log");
  auto logger = spdlog::basic_logger_st("bench", name, true);
  logger->set_pattern("[%t] %Y-%m-%d %H:%M:%S %e.%f %l %v");
  logger->flush_on(spdlog::level::trace);
  int i = 0;
  for (auto _ : state) {
    logger->info("bench::{}, value[{}] text[{}]", __FUNCTION__, ++i, "market data");
  }
  spdlog::drop("bench");
  std::filesystem::remove(name);
}
BENCHMARK(BM_SpdlogLineToFileFlushEach);

}  // namespace
