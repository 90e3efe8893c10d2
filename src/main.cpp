#include <cstdio>

int main() {
    std::fputs("tavrin: not built yet\n", stderr);
    return 1;
}
