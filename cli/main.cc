#include <cstdio>
int main(int argc, char** argv) {
  (void)argc; (void)argv;
  std::fputs("dovrelin: not built yet\n", stdout);
  return 0;
}
