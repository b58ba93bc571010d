// Takes an instance lock the way a start does and says what happened:
// "held <lock folder>" or "refused <why>". Run by the tests as other users.
#include <cstdio>
#include <string>

#include "singleton/singleton.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto [release, err] = singleton::Use(argv[1]);
  if (!err.empty()) {
    std::printf("refused %s\n", err.c_str());
    return 1;
  }
  std::printf("held\n");
  release();
  return 0;
}
