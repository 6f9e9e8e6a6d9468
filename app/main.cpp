#include <cstdio>

int main() {
  std::puts("Quorix: the windows are not built yet.");
  return 0;
}
