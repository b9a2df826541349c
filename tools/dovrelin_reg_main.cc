#include <cstdio>
int main() { std::fputs("dovrelin-reg: not built yet\n", stdout); return 0; }
