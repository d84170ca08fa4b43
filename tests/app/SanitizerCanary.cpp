// Makes the fault its argument names, so that the sanitizer build's test run
// can show that a sanitizer report fails a test: "heap" reads past a heap
// block, "overflow" overflows a signed integer.

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "heap") == 0) {
        auto block = std::make_unique<char[]>(8);
        volatile char *bytes = block.get();
        std::printf("%d\n", bytes[8 + argc - 2]);
    } else if (std::strcmp(argv[1], "overflow") == 0) {
        volatile int large = INT_MAX;
        std::printf("%d\n", large + argc);
    }
    return 0;
}
