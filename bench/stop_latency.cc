// How soon a call of the C interface returns once its caller asks it to
// stop: a thread raises a flag some time into the call, the progress
// callback answers the next poll with it, and the time from the flag to the
// return is printed for the largest windows the library accepts. The time
// before the first poll (building the window) is printed beside it: no
// stop is heard before then.
//
//   stop_latency [milliseconds before the stop, default 300]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "drovel_c.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stop {
  std::atomic<bool> asked{false};
  Clock::time_point started, asked_at, first_poll;
  bool polled = false;
};

int answer(void* context, int current, int /*maximum*/) {
  auto* stop = static_cast<Stop*>(context);
  if (current == DROVEL_STOP_POLL && !stop->polled) {
    stop->polled = true;
    stop->first_poll = Clock::now();
  }
  return stop->asked.load() ? 1 : 0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Case {
  const char* what;
  int x, y, z;
  std::function<drovel_status(unsigned char*, Stop*)> run;
};

}  // namespace

int main(int argc, char** argv) {
  const int delay_ms = argc > 1 ? std::atoi(argv[1]) : 300;
  const Case cases[] = {
      {"slices 64 x 64, dt 1000", 64, 64, 1,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_slices_u8(p, 64, 64, 1, 0, 1000, 1000, 20, 0, 1, answer, s);
       }},
      {"slices 64 x 64, dt 4000", 64, 64, 1,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_slices_u8(p, 64, 64, 1, 0, 4000, 4000, 20, 0, 1, answer, s);
       }},
      {"slices 2048 x 2048 x 4, dt 30, all cores", 2048, 2048, 4,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_slices_u8(p, 2048, 2048, 4, 0, 30, 30, 20, 0, 0, answer, s);
       }},
      {"volume 32^3, dt 150", 32, 32, 32,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_volume_u8(p, 32, 32, 32, 0, 150, 150, 150, 20, 0, 1, answer, s);
       }},
      {"volume 32^3, dt 321", 32, 32, 32,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_volume_u8(p, 32, 32, 32, 0, 321, 321, 321, 20, 0, 1, answer, s);
       }},
      {"classic 8192 x 8192, dt 15", 8192, 8192, 1,
       [](unsigned char* p, Stop* s) {
         return drovel_smooth_classic_u8(p, 8192, 8192, 0, 15, 20, answer, s);
       }},
  };
  std::printf("stop asked %d ms into each call\n", delay_ms);
  std::printf("%-42s %10s %14s %14s\n", "call", "status", "first poll ms", "stop->return ms");
  for (const Case& c : cases) {
    std::vector<unsigned char> image(static_cast<std::size_t>(c.x) * c.y * c.z);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    Stop stop;
    stop.started = Clock::now();
    std::thread asker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      stop.asked_at = Clock::now();
      stop.asked.store(true);
    });
    const drovel_status s = c.run(image.data(), &stop);
    const Clock::time_point returned = Clock::now();
    asker.join();
    const double first = stop.polled ? ms(stop.first_poll - stop.started) : -1;
    const double latency = ms(returned - stop.asked_at);
    std::printf("%-42s %10s %14.1f %14.1f%s\n", c.what, s == DROVEL_STOPPED ? "stopped" : drovel_status_text(s),
                first, latency, s == DROVEL_OK ? " (done before the stop)" : "");
  }
  return 0;
}
