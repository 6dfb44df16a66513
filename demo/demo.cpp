// Loads the library at run time, as a charting host does, finds the
// functions by name, and forecasts tomorrow's DAX return from today's DAX and
// FTSE returns over real closing prices (1991-1998).
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Point2 = void (*)(int32_t, int32_t, int32_t, const double*, double*, const double*,
                        const double*, double, double);

constexpr double kMissingValue = 3.4e+38;

struct Prices {
  std::vector<double> dax, ftse;
};

bool ReadPrices(const char* path, Prices* prices) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return false;  // header: day,time,DAX,SMI,CAC,FTSE
  while (std::getline(file, line)) {
    std::stringstream row(line);
    std::string cell;
    std::vector<double> cells;
    while (std::getline(row, cell, ',')) cells.push_back(std::stod(cell));
    if (cells.size() != 6) return false;
    prices->dax.push_back(cells[2]);
    prices->ftse.push_back(cells[5]);
  }
  return prices->dax.size() > 2;
}

std::vector<double> LogReturns(const std::vector<double>& p) {
  std::vector<double> r(p.size(), 0.0);
  for (size_t i = 1; i < p.size(); ++i) r[i] = std::log(p[i] / p[i - 1]);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = argc > 1 ? argv[1] : TESSARY_DEFAULT_LIBRARY;
  const char* data = argc > 2 ? argv[2] : TESSARY_DEFAULT_DATA;

  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  auto predict = reinterpret_cast<Point2>(dlsym(handle, "Predict2"));
  auto classify = reinterpret_cast<Point2>(dlsym(handle, "Classify2"));
  if (predict == nullptr || classify == nullptr) {
    std::fprintf(stderr, "%s lacks Predict2 or Classify2\n", library);
    return 1;
  }

  Prices prices;
  if (!ReadPrices(data, &prices)) {
    std::fprintf(stderr, "cannot read %s\n", data);
    return 1;
  }
  const std::vector<double> dax = LogReturns(prices.dax);
  const std::vector<double> ftse = LogReturns(prices.ftse);
  const auto count = static_cast<int32_t>(dax.size());

  // Learn from the last 250 days (about a year); a day's pattern is today's
  // DAX and FTSE returns, and its outcome the DAX return one day later. A
  // scale of 100 makes a 1% difference in a return cost a factor 1/e.
  const int32_t window = 250, horizon = 1;
  std::vector<double> forecast(dax.size()), score(dax.size());
  predict(count, window, horizon, dax.data(), forecast.data(), dax.data(), ftse.data(), 100.0,
          100.0);
  classify(count, window, horizon, dax.data(), score.data(), dax.data(), ftse.data(), 100.0,
           100.0);

  std::printf("Tessary demo: %s\n", library);
  std::printf("%d trading days of DAX and FTSE closes from %s\n", count, data);
  std::printf("forecast of the next day's DAX log return (Predict2) and up/down score "
              "(Classify2), window %d\n\n",
              window);
  std::printf("%6s %12s %12s %10s\n", "day", "forecast", "next day", "score");
  for (int32_t i = count - 12; i < count - 1; ++i)
    std::printf("%6d %+12.6f %+12.6f %+10.4f\n", i + 1, forecast[i], dax[i + 1], score[i]);
  std::printf("%6d %+12.6f %12s %+10.4f\n", count, forecast[count - 1], "(unknown)",
              score[count - 1]);

  // How the forecasts fared where the next day is known.
  int computed = 0, sign_hits = 0, score_hits = 0;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (forecast[i] == kMissingValue || score[i] == kMissingValue) continue;
    ++computed;
    sign_hits += (forecast[i] > 0) == (dax[i + 1] > 0);
    score_hits += (score[i] > 0) == (dax[i + 1] > 0);
  }
  std::printf("\n%d days with a forecast; direction right on %.1f%% (forecast sign), "
              "%.1f%% (score sign)\n",
              computed, 100.0 * sign_hits / computed, 100.0 * score_hits / computed);
  dlclose(handle);
  return 0;
}
