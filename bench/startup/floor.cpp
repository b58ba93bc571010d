// The floor of the back end's start: a program that loads the same shared
// libraries as the product (linked without dropping any) and reports that
// it listens as soon as it runs.
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("floor: listening on nothing\n");
  std::fflush(stdout);
  ::pause();
}
