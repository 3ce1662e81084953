// Opens a 64x64, 30 fps video file through the platform's encoder, as a
// recording does, and reports the outcome: "opened" on standard output and
// exit code 0, or "vexlo: " and the error on standard error with its exit
// code. Usage: encoder_probe FILE
#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: encoder_probe FILE\n", stderr);
    return 64;
  }
  auto platform = vexlo::make_platform();
  auto encoder = platform->create_encoder(argv[1], 64, 64, 30);
  if (!encoder) {
    std::fprintf(stderr, "vexlo: %s\n", encoder.error().message.c_str());
    return encoder.error().exit_code;
  }
  (void)(*encoder)->finish();
  std::puts("opened");
  return 0;
}
